// The heap's pthread_create() and pthread_join(), and C11's thrd_create() and
// thrd_join() through them: each thread the program starts gets a handler
// stack of its own (system/handler_stacks.hpp) before its own code runs, and the look
// records its stack (look/thread_stacks.hpp); a second thread stops the steps
// through the program's lines, which are only ever on the main thread.
#include <dlfcn.h>
#include <pthread.h>

#include <threads.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "look/signal_calls.hpp"
#include "look/steps.hpp"
#include "look/thread_stacks.hpp"
#include "system/handler_stacks.hpp"

namespace checking_allocator {

namespace {

void take_back_handler_stack(void* stack) noexcept {
  thread_ends();
  take_back_this_threads_handler_stack(stack);
}

struct Start {
  void* (*routine)(void*);
  void* argument;
};

void* start_with_handler_stack(void* start) {
  const Start own = *static_cast<Start*>(start);
  std::free(start);
  thread_started();
  void* stack = give_this_thread_a_handler_stack();
  void* result = nullptr;
  // Also when the thread ends by pthread_exit() or is cancelled.
  pthread_cleanup_push(take_back_handler_stack, stack);
  result = own.routine(own.argument);
  thread_returns(result);
  pthread_cleanup_pop(1);
  return result;
}

}  // namespace

}  // namespace checking_allocator

using Routine = void* (*)(void*);
using Create = int (*)(pthread_t*, const pthread_attr_t*, Routine, void*);

// The pthread_create() that comes after the heap's, the C library's or a
// sanitizer's, found by the dynamic linker rather than named. Seen by the
// program even where the heap's own functions are hidden, as free() is.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
extern "C" __attribute__((visibility("default"))) int pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, Routine routine, void* argument) noexcept {
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (next == nullptr) {
    return EAGAIN;
  }
  auto* start =
      static_cast<checking_allocator::Start*>(std::malloc(sizeof(checking_allocator::Start)));
  if (start == nullptr) {
    return EAGAIN;
  }
  *start = checking_allocator::Start{routine, argument};
  // The traps are set and taken out by one thread at a time only.
  checking_allocator::stop_line_steps(checking_allocator::a_second_thread_starts);
  const int error = next(thread, attributes, checking_allocator::start_with_handler_stack, start);
  if (error != 0) {
    std::free(start);
  }
  return error;
}

using Join = int (*)(pthread_t, void**);

// The pthread_join() that comes after the heap's, found as pthread_create()'s
// is: once it has handed the result on, the thread's record holds it no more.
// A cancellation point, so not noexcept, as the C library declares it.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
extern "C" __attribute__((visibility("default"))) int pthread_join(pthread_t thread,
                                                                   void** result) {
  static const auto next = reinterpret_cast<Join>(dlsym(RTLD_NEXT, "pthread_join"));
  if (next == nullptr) {
    return EINVAL;
  }
  const int error = next(thread, result);
  if (error == 0) {
    checking_allocator::thread_joined(thread);
  }
  return error;
}

// C11's threads, which the C library starts without its pthread_create(), as
// its own: started through the heap's pthread_create(), with the int the
// thread returns passed as its result, as the C library passes it, for
// thrd_join() to take back.
namespace checking_allocator {

namespace {

struct C11Start {
  thrd_start_t routine;
  void* argument;
};

void* start_c11_thread(void* start) {
  const C11Start own = *static_cast<C11Start*>(start);
  std::free(start);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): an int, as the C library keeps it
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(own.routine(own.argument)));
}

}  // namespace

}  // namespace checking_allocator

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
extern "C" __attribute__((visibility("default"))) int thrd_create(thrd_t* thread,
                                                                  thrd_start_t routine,
                                                                  void* argument) {
  auto* start =
      static_cast<checking_allocator::C11Start*>(std::malloc(sizeof(checking_allocator::C11Start)));
  if (start == nullptr) {
    return thrd_nomem;
  }
  *start = checking_allocator::C11Start{routine, argument};
  const int error = pthread_create(reinterpret_cast<pthread_t*>(thread), nullptr,
                                   checking_allocator::start_c11_thread, start);
  if (error != 0) {
    std::free(start);
  }
  return error == 0 ? thrd_success : error == ENOMEM ? thrd_nomem : thrd_error;
}

// As pthread_join(), which hands the thread's result on.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
extern "C" __attribute__((visibility("default"))) int thrd_join(thrd_t thread, int* result) {
  void* returned = nullptr;
  const int error = pthread_join(thread, &returned);
  if (error == 0 && result != nullptr) {
    *result = static_cast<int>(reinterpret_cast<std::intptr_t>(returned));
  }
  return error == 0 ? thrd_success : thrd_error;
}
