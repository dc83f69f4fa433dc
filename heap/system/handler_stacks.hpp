// A stack of its own for the heap's signal handlers on every thread, so that a
// fault in a thread whose stack has run out is still named, and so that a
// small alternate stack of the program's own is never what they run on. The
// main thread gets its stack when the fault handler is installed; every other
// thread as it starts, before its own code runs, since the heap's
// pthread_create() and thrd_create() (threads.cpp) hand each new thread to
// the C library's wrapped in one that does so. A thread that never allocates
// gets one too.
#ifndef CHECKING_ALLOCATOR_HANDLER_STACKS_HPP
#define CHECKING_ALLOCATOR_HANDLER_STACKS_HPP

#include <csignal>

namespace checking_allocator {

// Maps a stack and makes it the calling thread's stack for signal handlers;
// returns it, or null where the system refuses.
void* give_this_thread_a_handler_stack() noexcept;

// Gives back `stack`, the calling thread's handler stack, as the thread ends;
// nothing where it is null.
void take_back_this_threads_handler_stack(void* stack) noexcept;

// Whether `stack`, as sigaltstack() tells it, is the calling thread's handler
// stack.
bool is_this_threads_handler_stack(const stack_t& stack) noexcept;

// Runs `handler` on the calling thread's handler stack, where the system
// delivered the signal elsewhere: on the program's own alternate stack, which
// may be too small for what the heap does, or on the stack the program was
// running on. Where the thread has none, or the handler runs there already,
// it runs where it is.
using Handler = void (*)(int signal, siginfo_t* info, void* context);
void on_handler_stack(Handler handler, int signal, siginfo_t* info, void* context) noexcept;

}  // namespace checking_allocator

#endif
