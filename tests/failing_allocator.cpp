/*
 * Each operator new and delete defined here goes through one pair of functions over malloc and
 * free, which keep the shared counts. The failure target is an absolute position in the allocation
 * count, set by a call or from the environment before main.
 */
#include "failing_allocator.hpp"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

long allocation_count = 0;
long failing_allocation = 0;
long live_count = 0;

// Fixed storage: recording a release must not allocate.
bool recording = false;
std::array<void*, 64> released{};
std::size_t released_count = 0;

void* allocate(std::size_t size) {
  ++allocation_count;
  // The failing attempt is itself counted, so the next one succeeds; the count is at least 1 here,
  // so target 0 never matches.
  if (allocation_count == failing_allocation) {
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhausted memory.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  ++live_count;
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) {
    return;
  }
  --live_count;
  // Once the array is full, further blocks are freed unrecorded.
  if (recording && released_count < released.size()) {
    released[released_count++] = block;
  }
  std::free(block);
}

struct FailFromEnvironment {
  FailFromEnvironment() noexcept {
    const char* n = std::getenv("CAR_AND_WHEELS_FAIL_ALLOCATION");
    if (n != nullptr) {
      failing_allocator::fail_allocation(std::strtol(n, nullptr, 10));
    }
  }
} fail_from_environment;

}  // namespace

namespace failing_allocator {

// After 10 allocations, n = 3 sets 13: two succeed, the third throws.
void fail_allocation(long n) { failing_allocation = n == 0 ? 0 : allocation_count + n; }

long allocations() { return allocation_count; }

long live_allocations() { return live_count; }

void start_recording_releases() {
  released_count = 0;
  recording = true;
}

std::vector<void*> stop_recording_releases() {
  recording = false;
  // Not a braced list: that would make a vector of the two iterators.
  std::vector<void*> in_order(released.data(), released.data() + released_count);
  // Building this vector allocates through the operator new below, so it raises the counts and can
  // itself be the failing allocation.
  return in_order;
}

}  // namespace failing_allocator

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { release(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { release(block); }
