/*
 * Keeps a record of each thread whose stack bounds could be read, so that the heap's look can take
 * other threads' stacks as roots. A record is pushed by the thread itself as it starts, given its
 * result on return, marked as not running at its end, and dropped once joined. The lock guards the
 * table, while the count of running threads is atomic and stands apart.
 */
#include "thread_stacks.hpp"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "mappings.hpp"
#include "system/lock.hpp"

// Stacks are ranges of addresses, worked out as numbers.
// NOLINTBEGIN(performance-no-int-to-ptr)

namespace checking_allocator {

namespace {

struct Thread {
  pthread_t id;
  std::uintptr_t low;  // of its stack
  std::uintptr_t high;
  bool running;
  bool returned;
  void* result;  // once returned, as a word for the look to read
};

Mapped<Thread> threads;

// The threads started through the heap's pthread_create() that still run,
// counted apart from `threads`, which a thread whose stack is unknown is not in.
std::atomic<long> started_threads_running{0};

// Takes no lock, so the caller must hold it for as long as it uses the pointer: a join may move
// records.
Thread* this_thread() noexcept {
  const pthread_t self = pthread_self();
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (threads[i].running && pthread_equal(threads[i].id, self) != 0) {
      return &threads[i];
    }
  }
  return nullptr;
}

}  // namespace

void thread_started() noexcept {
  // Counted before anything can fail, so that the decrement in thread_ends() is matched even where
  // no record is made.
  ++started_threads_running;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
    return;
  }
  void* stack = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &stack, &size) == 0;
  static_cast<void>(pthread_attr_destroy(&attributes));
  if (!known) {
    return;
  }
  const Locked locked;
  const auto low = reinterpret_cast<std::uintptr_t>(stack);
  static_cast<void>(threads.push({pthread_self(), low, low + size, true, false, nullptr}));
}

void thread_returns(void* result) noexcept {
  const Locked locked;
  Thread* thread = this_thread();
  if (thread != nullptr) {
    thread->returned = true;
    thread->result = result;
  }
}

void thread_ends() noexcept {
  {
    const Locked locked;
    Thread* thread = this_thread();
    if (thread != nullptr) {
      thread->running = false;
    }
  }
  --started_threads_running;
}

bool threads_started_and_running() noexcept { return started_threads_running > 0; }

void thread_joined(pthread_t id) noexcept {
  const Locked locked;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (!threads[i].running && pthread_equal(threads[i].id, id) != 0) {
      // The last record fills the gap: with three records, joining the first moves the third to
      // index 0.
      threads[i] = threads[threads.size() - 1];
      threads.pop();
      return;
    }
  }
}

// Takes no lock itself, unlike the functions above. False means a root could not be added, so the
// roots are incomplete.
bool add_other_threads(Mapped<Root>& roots) noexcept {
  const pthread_t self = pthread_self();
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const Thread& thread = threads[i];
    if (thread.running && pthread_equal(thread.id, self) == 0 &&
        !add_pages_in_use(roots, thread.low, thread.high, Holder::Stack)) {
      return false;
    }
    // A returned thread's result stays a root until the join drops its record; the root points
    // into the table itself.
    if (thread.returned && !roots.push({reinterpret_cast<const unsigned char*>(&thread.result),
                                        sizeof thread.result, Holder::Stack, nullptr, true})) {
      return false;
    }
  }
  return true;
}

}  // namespace checking_allocator

// NOLINTEND(performance-no-int-to-ptr)
