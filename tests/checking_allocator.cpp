#include "checking_allocator.hpp"

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

enum class Form : unsigned char { Single, Array };

struct Block {
  const void* address;  // null marks an empty slot
  Form form;
  bool live;
};

// Every address handed out keeps its slot after its release, so a second
// release is told apart from the release of a block that never was one. The
// heap hands the same addresses out again, so the table fills slowly; under
// AddressSanitizer, which holds freed memory back, every allocation takes a
// new address, and a run of all the class tests takes about 9,000 slots. The
// table sits in fixed storage because recording must not allocate.
constexpr int table_bits = 18;
constexpr std::size_t table_size = std::size_t{1} << table_bits;
std::array<Block, table_size> blocks{};
std::size_t slots_used = 0;

long allocation_count = 0;
long release_count = 0;
long live_count = 0;
long failing_allocation = 0;
long aborting_allocation = 0;
long aborting_release = 0;

bool recording = false;
std::array<void*, 64> released{};
std::size_t released_count = 0;

[[noreturn]] void stop(const char* line) noexcept {
  // write(2) rather than a stream: a stream could allocate.
  static_cast<void>(write(STDERR_FILENO, line, std::strlen(line)));
  std::abort();
}

[[noreturn]] void wrong_release(Form release, const void* address, const char* fault) noexcept {
  std::array<char, 128> line{};
  static_cast<void>(std::snprintf(line.data(), line.size(), "checking_allocator: %s of %p, %s\n",
                                  release == Form::Single ? "delete" : "delete[]", address, fault));
  stop(line.data());
}

Block& slot_of(const void* address) noexcept {
  // Fibonacci hashing spreads the aligned addresses over the whole table.
  const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
  auto slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15U) >> (64 - table_bits));
  while (blocks[slot].address != nullptr && blocks[slot].address != address) {
    slot = (slot + 1) % table_size;
  }
  return blocks[slot];
}

void* allocate(std::size_t size, Form form) {
  ++allocation_count;
  // Asked-for ends are silent, as a crash would be.
  if (allocation_count == aborting_allocation) {
    std::abort();
  }
  if (allocation_count == failing_allocation) {
    throw std::bad_alloc();
  }
  void* address = std::malloc(size == 0 ? 1 : size);
  if (address == nullptr) {
    throw std::bad_alloc();
  }
  std::memset(address, 0xA5, size);

  Block& block = slot_of(address);
  if (block.address == nullptr) {
    // Open addressing slows down badly once the table is nearly full.
    if (++slots_used > table_size / 4 * 3) {
      stop("checking_allocator: too many blocks to keep track of\n");
    }
    block.address = address;
  }
  block.form = form;
  block.live = true;
  ++live_count;
  return address;
}

void release(void* address, Form form) noexcept {
  if (address == nullptr) {
    return;
  }
  Block& block = slot_of(address);
  if (block.address == nullptr) {
    wrong_release(form, address, "a block never allocated");
  }
  if (!block.live) {
    wrong_release(form, address, "a block already released");
  }
  if (block.form != form) {
    wrong_release(form, address, form == Form::Single ? "a block from new[]" : "a block from new");
  }
  ++release_count;
  if (release_count == aborting_release) {
    std::abort();
  }

  block.live = false;
  --live_count;
  if (recording && released_count < released.size()) {
    released[released_count++] = address;
  }
  std::free(address);
}

// The count at which the n-th event from now happens; 0 for never.
long nth_from_now(long count, long n) noexcept { return n == 0 ? 0 : count + n; }

long from_environment(const char* name) noexcept {
  const char* n = std::getenv(name);
  return n == nullptr ? 0 : std::strtol(n, nullptr, 10);
}

struct SetUpFromEnvironment {
  SetUpFromEnvironment() noexcept {
    checking_allocator::fail_allocation(from_environment("CAR_AND_WHEELS_FAIL_ALLOCATION"));
    aborting_allocation =
        nth_from_now(allocation_count, from_environment("CAR_AND_WHEELS_ABORT_ALLOCATION"));
    aborting_release =
        nth_from_now(release_count, from_environment("CAR_AND_WHEELS_ABORT_RELEASE"));
  }
} set_up_from_environment;

}  // namespace

namespace checking_allocator {

void fail_allocation(long n) { failing_allocation = nth_from_now(allocation_count, n); }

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
  return in_order;
}

}  // namespace checking_allocator

void* operator new(std::size_t size) { return allocate(size, Form::Single); }
void* operator new[](std::size_t size) { return allocate(size, Form::Array); }
void operator delete(void* block) noexcept { release(block, Form::Single); }
void operator delete[](void* block) noexcept { release(block, Form::Array); }
void operator delete(void* block, std::size_t /*size*/) noexcept { release(block, Form::Single); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { release(block, Form::Array); }
