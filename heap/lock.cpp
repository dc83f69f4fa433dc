#include "lock.hpp"

#include <pthread.h>

#include "report.hpp"

namespace checking_allocator {

namespace {

// Initialized statically, so that it is ready for the first allocation, which
// may come before any constructor has run.
pthread_mutex_t heap_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
bool fork_handled = false;
bool child = false;
// Read from a signal handler, so in the thread's static block, never allocated.
__attribute__((tls_model("initial-exec"))) thread_local int depth = 0;

// What the heap holds back to say is said once, by the parent, before the
// child could say it too.
void before_fork() noexcept {
  static_cast<void>(pthread_mutex_lock(&heap_lock));
  say_what_is_held();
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

}  // namespace checking_allocator
