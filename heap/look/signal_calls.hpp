// The heap's own handler of SIGTRAP, which its steps through the program's
// lines take their traps with, and the C library's functions through which a
// program could take the traps from it, or the stack the handler runs on
// (signal_calls.cpp interposes them): a program that handles SIGTRAP itself,
// blocks it, traces itself, or starts a second thread through the C library,
// makes the heap stop stepping first, and then runs as it would without it.
#ifndef CHECKING_ALLOCATOR_SIGNAL_CALLS_HPP
#define CHECKING_ALLOCATOR_SIGNAL_CALLS_HPP

#include <csignal>

#include "system/handler_stacks.hpp"

namespace checking_allocator {

// What the heap says as the program starts a second thread: the steps through
// the program's lines are only ever on the main thread.
constexpr const char* a_second_thread_starts =
    "heap: a second thread starts, so the heap no longer steps through the program's lines\n";

// As sigaction(), the C library's, past the heap's own.
int system_sigaction(int signal, const struct sigaction* action, struct sigaction* before) noexcept;

// Makes `handler` the handler of SIGTRAP, run on the heap's handler stack,
// and keeps what the program had: from then on, a program that asks what
// handles SIGTRAP is told that. False where the system refuses.
bool take_sigtrap(Handler handler) noexcept;

// Gives SIGTRAP back to what the program had, where the heap still has it.
void give_sigtrap_back() noexcept;

}  // namespace checking_allocator

#endif
