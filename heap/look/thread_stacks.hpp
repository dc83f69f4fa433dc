// The stacks of the threads that the heap's pthread_create() started, for the
// look: a running thread's stack, with its descriptor and thread-local
// storage, which glibc keeps at the stack's top, holds what it points to. An
// ended thread's stack is stale and holds nothing, but its result does until
// it is joined.
#ifndef CHECKING_ALLOCATOR_THREAD_STACKS_HPP
#define CHECKING_ALLOCATOR_THREAD_STACKS_HPP

#include <pthread.h>

#include "roots.hpp"
#include "system/mapped.hpp"

namespace checking_allocator {

// In the thread itself: as it starts, as its routine returns `result`, and
// as it ends, by returning or otherwise.
void thread_started() noexcept;
void thread_returns(void* result) noexcept;
void thread_ends() noexcept;

// Whether a thread started through the heap's pthread_create() still runs its
// code: a count kept as they start and end, cheaper to ask at every call than
// the system, which also knows of threads started in other ways.
bool threads_started_and_running() noexcept;

// Once pthread_join() has handed the result of thread `id` on.
void thread_joined(pthread_t id) noexcept;

// The pages in use of the stacks of the running threads other than this one,
// and the results not joined yet. False where memory ran out.
bool add_other_threads(Mapped<Root>& roots) noexcept;

}  // namespace checking_allocator

#endif
