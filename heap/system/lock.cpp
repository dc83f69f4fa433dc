#include "lock.hpp"

#include <pthread.h>

namespace checking_allocator {

namespace {

// Initialized statically, so that it is ready for the first allocation, which
// may come before any constructor has run.
pthread_mutex_t heap_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
bool fork_handled = false;
bool child = false;
// Read from a signal handler, so in the thread's static block, never allocated.
__attribute__((tls_model("initial-exec"))) thread_local int depth = 0;

BeforeFork before_forking = nullptr;

void before_fork() noexcept {
  static_cast<void>(pthread_mutex_lock(&heap_lock));
  if (before_forking != nullptr) {
    before_forking();
  }
}

void after_fork_in_parent() noexcept { static_cast<void>(pthread_mutex_unlock(&heap_lock)); }

// The child's only thread has a new id, which the mutex would not take as its
// owner's, so the child starts with a new one.
void after_fork_in_child() noexcept {
  pthread_mutexattr_t recursive;
  static_cast<void>(pthread_mutexattr_init(&recursive));
  static_cast<void>(pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE));
  static_cast<void>(pthread_mutex_init(&heap_lock, &recursive));
  static_cast<void>(pthread_mutexattr_destroy(&recursive));
  child = true;
}

}  // namespace

Locked::Locked() noexcept {
  static_cast<void>(pthread_mutex_lock(&heap_lock));
  ++depth;
  if (!fork_handled) {
    fork_handled = true;
    static_cast<void>(pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child));
  }
}

Locked::~Locked() {
  --depth;
  static_cast<void>(pthread_mutex_unlock(&heap_lock));
}

bool busy_on_this_thread() noexcept { return depth > 0; }

bool forked_child() noexcept { return child; }

void before_each_fork(BeforeFork before) noexcept { before_forking = before; }

}  // namespace checking_allocator
