#include "threads.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>

#include <threads.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "look/steps.hpp"
#include "look/thread_stacks.hpp"
#include "mapped.hpp"

namespace checking_allocator {

namespace {

// Naming the line of code reads the debug information, which takes room.
constexpr std::size_t handler_stack_size = std::size_t{256} * 1024;

// This thread's handler stack, and whether a handler runs there now, having
// been moved there: read by the handlers, so in the thread's static block.
__attribute__((tls_model("initial-exec"))) thread_local void* handler_stack = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool moved_onto_it = false;

void take_back_handler_stack(void* stack) noexcept {
  thread_ends();
  if (stack == nullptr) {
    return;
  }
  handler_stack = nullptr;
  stack_t none{};
  none.ss_flags = SS_DISABLE;
  static_cast<void>(sigaltstack(&none, nullptr));
  static_cast<void>(system_munmap(stack, handler_stack_size));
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

void* give_this_thread_a_handler_stack() noexcept {
  void* memory = system_mmap(nullptr, handler_stack_size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) {
    return nullptr;
  }
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = handler_stack_size;
  if (sigaltstack(&stack, nullptr) != 0) {
    static_cast<void>(system_munmap(memory, handler_stack_size));
    return nullptr;
  }
  handler_stack = memory;
  return memory;
}

bool is_this_threads_handler_stack(const stack_t& stack) noexcept {
  return handler_stack != nullptr && (stack.ss_flags & SS_DISABLE) == 0 &&
         stack.ss_sp == handler_stack && stack.ss_size == handler_stack_size;
}

}  // namespace checking_allocator

#if defined(__x86_64__)

// Calls handler(signal, info, context) with the stack pointer at `top`, and
// returns with it as it was. The frame pointer keeps the way back, for the
// return and for an unwinder that walks out of the handler.
extern "C" __attribute__((visibility("hidden"))) void checking_allocator_call_on_stack(
    int signal, siginfo_t* info, void* context, void* top,
    checking_allocator::Handler handler) noexcept;

// NOLINTNEXTLINE(hicpp-no-assembler): a stack is changed by no other means
asm(R"(
    .text
    .p2align 4
    .globl checking_allocator_call_on_stack
    .hidden checking_allocator_call_on_stack
    .type checking_allocator_call_on_stack, @function
checking_allocator_call_on_stack:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movq %rcx, %rsp
    callq *%r8
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size checking_allocator_call_on_stack, .-checking_allocator_call_on_stack
)");

#endif

namespace checking_allocator {

void on_handler_stack(Handler handler, int signal, siginfo_t* info, void* context) noexcept {
#if defined(__x86_64__)
  auto* const low = static_cast<char*>(handler_stack);
  auto* const top = low + handler_stack_size;
  const auto* here = static_cast<const char*>(__builtin_frame_address(0));
  // A signal the system delivered on the handler stack, as onto the thread's
  // alternate stack while that is the heap's, is there already; so is one
  // that came while a handler ran there, moved by the system or by the heap.
  if (low != nullptr && !moved_onto_it && (here < low || here >= top)) {
    moved_onto_it = true;
    checking_allocator_call_on_stack(signal, info, context, top, handler);
    moved_onto_it = false;
    return;
  }
#endif
  handler(signal, info, context);
}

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
