// The traced heap's look at every line of the program's own code, so that a
// loss is named by the line that made it, not by the next call into the heap:
// `heap: #18 and #19 were lost at the line in main() at list.cpp:24, new of 16
// bytes each`.
//
// At start-up, each row of the line tables that starts a statement in the
// program's own files gets a trap instruction, as a debugger's breakpoint
// does, in the process itself; the heap's handler of SIGTRAP sets the trap it
// stopped at last again, looks, and puts the original byte back, so that the
// program runs on through it until the next trap: a row that runs again
// before any other is stopped at once. At a step every register counts as a
// root, and so does the red zone below the stack pointer, but right after a
// call, where those the call may change do not, and what such a step finds
// unreachable is only suspected (losses.hpp); in code built without
// optimization, the slots of the stopped function's variables whose scope, as
// the debug information says, does not hold the line are left out of the
// stack, found once for each trap, but for those with a destructor. A module
// loaded later with dlopen() gets its steps at the next step or call into the
// heap.
//
// Once the heap no longer looks at every call, past its first 20,000 calls or
// while more than 1,000 blocks live (losses.hpp), the traps of lines are out,
// and a call into the heap that finds every call looked at again, with few
// blocks live, puts them back.
//
// Stepping stops for good, with one line that says why, past 100,000 steps,
// when a second thread starts, when the program handles or blocks SIGTRAP
// itself, and when it calls ptrace() (signal_calls.hpp); it does not start
// under a debugger, nor with SIGTRAP blocked. It stops without a word when
// main returns. Only on x86-64.
#ifndef CHECKING_ALLOCATOR_STEPS_HPP
#define CHECKING_ALLOCATOR_STEPS_HPP

#include <cstddef>
#include <cstdint>

namespace checking_allocator {

constexpr std::size_t most_line_steps = 100000;

// Sets the traps; at start-up, once the fault handler has its stack.
void start_line_steps() noexcept;

// While the heap no longer looks at every call, the traps of lines are out;
// a call into the heap, with `live` blocks live, puts them back where it looks
// at every call again.
void resume_line_steps(std::size_t live) noexcept;

// Takes the traps out, and says why once where `why` is not null.
void stop_line_steps(const char* why) noexcept;

// Whoever else follows the steps, as the drawing of the run does: called at
// each step, after its look, with the instruction of the line stopped at and
// the stack pointer there, below which only the red zone is the program's.
using LineListener = void (*)(const void* instruction, std::uintptr_t stack_pointer) noexcept;
void listen_to_line_steps(LineListener listener) noexcept;

// Gives the modules loaded since the last time their steps.
void step_into_new_modules() noexcept;

// Clears the registers that a call may leave changed, as the heap returns to
// the program: what the heap left there would hold its blocks at the next
// step, copies the program never made.
inline void forget_scratch_registers() noexcept {
#if defined(__x86_64__)
  // NOLINTNEXTLINE(hicpp-no-assembler): no other way to name a register
  asm volatile(
      "xor %%ecx, %%ecx\n\txor %%edx, %%edx\n\txor %%esi, %%esi\n\txor %%edi, %%edi\n\t"
      "xor %%r8d, %%r8d\n\txor %%r9d, %%r9d\n\txor %%r10d, %%r10d\n\txor %%r11d, %%r11d\n\t"
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
      "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
      "pxor %%xmm15, %%xmm15" ::
          : "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3",
            "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13",
            "xmm14", "xmm15");
#endif
}

}  // namespace checking_allocator

#endif
