// A stack of its own for the fault handler on every thread, so that a fault
// in a thread whose stack has run out is still named. The main thread gets
// its stack when the handler is installed; every other thread as it starts,
// before its own code runs, since the heap's pthread_create() hands each new
// thread to the C library's wrapped in one that does so. A thread that never
// allocates gets one too.
#ifndef CHECKING_ALLOCATOR_THREADS_HPP
#define CHECKING_ALLOCATOR_THREADS_HPP

namespace checking_allocator {

// Maps a stack and makes it the calling thread's stack for signal handlers;
// returns it, or null where the system refuses.
void* give_this_thread_a_handler_stack() noexcept;

// Whether a thread started through the heap's pthread_create() still runs its
// code: a count kept as they start and end, cheaper to ask at every call than
// the system, which also knows of threads started in other ways.
bool threads_started_and_running() noexcept;

}  // namespace checking_allocator

#endif
