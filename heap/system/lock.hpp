// The one lock every call into the heap holds from its start to its end, so
// that any number of threads may allocate and release at once. It is
// recursive: the heap's own free() of a block's memory, and the fault handler
// on a thread that faulted inside the heap, take it again on the thread that
// already holds it. Across fork() it is held by the thread that forks, so the
// child gets it free and the heap's records whole.
#ifndef CHECKING_ALLOCATOR_LOCK_HPP
#define CHECKING_ALLOCATOR_LOCK_HPP

namespace checking_allocator {

class Locked {
public:
  Locked() noexcept;
  ~Locked();
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// Whether this thread is inside a call into the heap, as when a signal
// handler interrupts it: its records may be half-updated.
bool busy_on_this_thread() noexcept;

// Whether this process was made by fork() from one that ran the heap.
bool forked_child() noexcept;

// Runs `before` as a fork begins, with the lock held, as report.hpp does to
// say what it holds back once, in the parent, before the child could too.
using BeforeFork = void (*)() noexcept;
void before_each_fork(BeforeFork before) noexcept;

}  // namespace checking_allocator

#endif
