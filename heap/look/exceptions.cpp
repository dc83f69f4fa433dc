#include "exceptions.hpp"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstddef>

#include "report.hpp"

namespace checking_allocator {

namespace {

constexpr std::size_t most_alive = 64;
std::array<ExceptionObject, most_alive> alive{};
std::size_t alive_count = 0;
std::size_t untracked = 0;  // alive past the bound

// Threads may throw at once; the table is held only for a few instructions.
std::atomic_flag table_in_use = ATOMIC_FLAG_INIT;

class TableLock {
public:
  TableLock() noexcept {
    while (table_in_use.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TableLock() { table_in_use.clear(std::memory_order_release); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

template <typename Function>
Function next_definition(const char* name) noexcept {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    stop(line_of("no %s in the C++ runtime\n", name));
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): what dlsym is for
  return reinterpret_cast<Function>(found);
}

}  // namespace

const ExceptionObject* exceptions_alive(std::size_t& count) noexcept {
  count = alive_count;
  return untracked == 0 ? alive.data() : nullptr;
}

}  // namespace checking_allocator

namespace heap = checking_allocator;

// The runtime's own definitions, which these hand every exception to. Seen
// by the program even where the heap's own functions are hidden in its shared
// library, as free() is.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" __attribute__((visibility("default"))) void* __cxa_allocate_exception(
    std::size_t size) noexcept {
  using Allocate = void* (*)(std::size_t);
  static const auto allocate = heap::next_definition<Allocate>("__cxa_allocate_exception");
  void* object = allocate(size);
  const heap::TableLock lock;
  if (heap::alive_count == heap::most_alive) {
    ++heap::untracked;
  } else {
    heap::alive[heap::alive_count++] = {static_cast<const unsigned char*>(object), size};
  }
  return object;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" __attribute__((visibility("default"))) void __cxa_free_exception(void* object) noexcept {
  using Free = void (*)(void*);
  static const auto free_exception = heap::next_definition<Free>("__cxa_free_exception");
  {
    const heap::TableLock lock;
    std::size_t i = 0;
    while (i < heap::alive_count && heap::alive[i].start != object) {
      ++i;
    }
    if (i < heap::alive_count) {
      heap::alive[i] = heap::alive[--heap::alive_count];
    } else if (heap::untracked > 0) {
      --heap::untracked;
    }
  }
  free_exception(object);
}
