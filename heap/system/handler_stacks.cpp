#include "handler_stacks.hpp"

#include <sys/mman.h>

#include <csignal>
#include <cstddef>

#include "mapped.hpp"

namespace checking_allocator {

namespace {

// Naming the line of code reads the debug information, which takes room.
constexpr std::size_t handler_stack_size = std::size_t{256} * 1024;

// This thread's handler stack, and whether a handler runs there now, having
// been moved there: read by the handlers, so in the thread's static block.
__attribute__((tls_model("initial-exec"))) thread_local void* handler_stack = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool moved_onto_it = false;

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

void take_back_this_threads_handler_stack(void* stack) noexcept {
  if (stack == nullptr) {
    return;
  }
  handler_stack = nullptr;
  stack_t none{};
  none.ss_flags = SS_DISABLE;
  static_cast<void>(sigaltstack(&none, nullptr));
  static_cast<void>(system_munmap(stack, handler_stack_size));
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
