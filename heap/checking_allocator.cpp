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

#ifdef CHECKING_ALLOCATOR_TRACE
constexpr bool tracing = true;
#else
constexpr bool tracing = false;
#endif

enum class Form : unsigned char { Single, Array };

const char* new_of(Form form) { return form == Form::Single ? "new" : "new[]"; }
const char* delete_of(Form form) { return form == Form::Single ? "delete" : "delete[]"; }

// Each 8 bytes of a pattern hold its tag in bytes 0 to 3 and 7 and a block's
// number in bytes 4 to 6. Read as a pointer, such a word is no address a
// program can hold, so a pointer read from these bytes is traced back to its
// block; read as an int, either half is negative, so a count read from them
// runs no loop.
enum class Pattern : unsigned char {
  Fresh = 0xA5,
  Released = 0xDD,
  GuardBefore = 0xFB,
  GuardAfter = 0xFD
};
constexpr std::uint32_t highest_number = (std::uint32_t{1} << 24) - 1;
constexpr std::size_t guard_size = 16;  // keeps what the program gets 16-byte aligned

std::uint64_t word_of(Pattern pattern, std::uint32_t number) {
  const std::uint64_t tag = static_cast<unsigned char>(pattern);
  return tag << 56 | std::uint64_t{number} << 32 | tag * 0x01010101U;
}

unsigned char byte_of(std::uint64_t word, std::size_t i) {
  return static_cast<unsigned char>(word >> (8 * (i % 8)));
}

void fill(unsigned char* bytes, std::size_t size, Pattern pattern, std::uint32_t number) {
  const std::uint64_t word = word_of(pattern, number);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = byte_of(word, i);
  }
}

// Whether the guard at `bytes` is as the heap left it: the same word twice.
bool guard_holds(const unsigned char* bytes, Pattern pattern, std::uint32_t number) {
  static_assert(guard_size == 2 * sizeof(std::uint64_t), "a guard is two words");
  std::array<std::uint64_t, 2> guard{};
  std::memcpy(guard.data(), bytes, guard_size);
  const std::uint64_t word = word_of(pattern, number);
  return guard[0] == word && guard[1] == word;
}

// The pattern that `pointer` was read from, if it was read from one.
bool read_from_pattern(const void* pointer, Pattern& pattern, std::uint32_t& number) {
  const auto word = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
  pattern = static_cast<Pattern>(word & 0xFFU);
  number = static_cast<std::uint32_t>(word >> 32) & highest_number;
  switch (pattern) {
    case Pattern::Fresh:
    case Pattern::Released:
    case Pattern::GuardBefore:
    case Pattern::GuardAfter:
      return word == word_of(pattern, number);
  }
  return false;
}

constexpr std::uint32_t none = UINT32_MAX;

struct Block {
  unsigned char* start;  // what the program got; null marks an empty slot
  std::size_t size;
  std::uint32_t number;
  Form form;
  bool live;
  std::uint32_t older;  // the slots of the blocks still held, in the order they were made
  std::uint32_t newer;
};

// Every address handed out keeps its slot after its release, so a second
// release is told apart from the release of an address that never was a
// block. The table sits in fixed storage because recording must not allocate.
constexpr int table_bits = 18;
constexpr std::size_t table_size = std::size_t{1} << table_bits;
std::array<Block, table_size> blocks{};
std::size_t slots_used = 0;
std::uint32_t oldest_live = none;
std::uint32_t newest_live = none;

// Released blocks are held back, up to these bounds, before they go back to
// the C library, oldest first.
constexpr std::size_t most_held = 4096;
constexpr std::size_t most_held_bytes = std::size_t{1} << 20;
std::array<std::uint32_t, most_held> held{};
std::size_t first_held = 0;
std::size_t held_count = 0;
std::size_t held_bytes = 0;

long allocation_count = 0;
long release_count = 0;
long live_count = 0;
std::uint32_t blocks_made = 0;
long failing_allocation = 0;
long aborting_allocation = 0;
long aborting_release = 0;

bool recording = false;
std::array<long, 64> released{};
std::size_t released_count = 0;

void say(const char* line) noexcept {
  // write(2) rather than a stream: a stream could allocate, and the line must
  // be out before the program writes its next one.
  static_cast<void>(write(STDERR_FILENO, line, std::strlen(line)));
}

// A line formatted without allocating; it lives until the next call.
template <typename... Values>
const char* line_of(const char* format, Values... values) noexcept {
  static std::array<char, 160> line{};
  static_cast<void>(std::snprintf(line.data(), line.size(), format, values...));
  return line.data();
}

[[noreturn]] void stop(const char* line) noexcept {
  say(line);
  std::abort();
}

const char* bytes_of(std::size_t size) { return size == 1 ? "byte" : "bytes"; }

std::uint32_t slot_index_of(const void* start) noexcept {
  // Fibonacci hashing spreads the aligned addresses over the whole table.
  const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(start));
  auto slot = static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15U) >> (64 - table_bits));
  while (blocks[slot].start != nullptr && blocks[slot].start != start) {
    slot = (slot + 1) % table_size;
  }
  return slot;
}

void check_guards(const Block& block) noexcept {
  const char* fault = nullptr;
  if (!guard_holds(block.start - guard_size, Pattern::GuardBefore, block.number)) {
    fault = "a write before the start of";
  } else if (!guard_holds(block.start + block.size, Pattern::GuardAfter, block.number)) {
    fault = "a write past the end of";
  } else {
    return;
  }
  stop(line_of("heap: %s #%u, %s of %zu %s\n", fault, block.number, new_of(block.form), block.size,
               bytes_of(block.size)));
}

void link_as_newest(std::uint32_t slot) noexcept {
  blocks[slot].older = newest_live;
  blocks[slot].newer = none;
  if (newest_live == none) {
    oldest_live = slot;
  } else {
    blocks[newest_live].newer = slot;
  }
  newest_live = slot;
}

void unlink(std::uint32_t slot) noexcept {
  const Block& block = blocks[slot];
  if (block.older == none) {
    oldest_live = block.newer;
  } else {
    blocks[block.older].newer = block.newer;
  }
  if (block.newer == none) {
    newest_live = block.older;
  } else {
    blocks[block.newer].older = block.older;
  }
}

void check_every_block() noexcept {
  for (std::uint32_t slot = oldest_live; slot != none; slot = blocks[slot].newer) {
    check_guards(blocks[slot]);
  }
}

void give_back_oldest_held() noexcept {
  const Block& oldest = blocks[held[first_held]];
  held_bytes -= oldest.size;
  std::free(oldest.start - guard_size);
  first_held = (first_held + 1) % most_held;
  --held_count;
}

void hold_back(std::uint32_t slot) noexcept {
  const std::size_t size = blocks[slot].size;
  while (held_count > 0 && (held_count == most_held || held_bytes + size > most_held_bytes)) {
    give_back_oldest_held();
  }
  held[(first_held + held_count) % most_held] = slot;
  ++held_count;
  held_bytes += size;
}

void* allocate(std::size_t size, Form form) {
  ++allocation_count;
  // Asked-for ends are silent, as a crash would be.
  if (allocation_count == aborting_allocation) {
    std::abort();
  }
  check_every_block();
  void* raw = nullptr;
  if (allocation_count != failing_allocation && size <= SIZE_MAX - 2 * guard_size) {
    raw = std::malloc(size + 2 * guard_size);
  }
  if (raw == nullptr) {
    if (tracing) {
      say(line_of("heap: %s of %zu %s fails: out of memory\n", new_of(form), size, bytes_of(size)));
    }
    throw std::bad_alloc();
  }
  if (blocks_made == highest_number) {
    stop("heap: too many blocks to number\n");
  }
  const std::uint32_t number = ++blocks_made;
  auto* start = static_cast<unsigned char*>(raw) + guard_size;
  fill(start - guard_size, guard_size, Pattern::GuardBefore, number);
  fill(start, size, Pattern::Fresh, number);
  fill(start + size, guard_size, Pattern::GuardAfter, number);

  const std::uint32_t slot = slot_index_of(start);
  Block& block = blocks[slot];
  if (block.start == nullptr) {
    // Open addressing slows down badly once the table is nearly full.
    if (++slots_used > table_size / 4 * 3) {
      stop("heap: too many blocks to keep track of\n");
    }
  }
  block = Block{start, size, number, form, true, none, none};
  link_as_newest(slot);
  ++live_count;
  if (tracing) {
    say(line_of("heap: %s #%u, %zu %s\n", new_of(form), number, size, bytes_of(size)));
  }
  return start;
}

[[noreturn]] void released_a_pointer_not_a_block(const void* pointer, Form form) noexcept {
  Pattern pattern{};
  std::uint32_t number = 0;
  if (!read_from_pattern(pointer, pattern, number)) {
    stop(line_of("heap: %s of an address the heap never handed out\n", delete_of(form)));
  }
  const char* before = "";
  const char* after = "";
  switch (pattern) {
    case Pattern::Fresh:
      after = " before anything was stored there";
      break;
    case Pattern::Released:
      after = " after its release";
      break;
    case Pattern::GuardBefore:
      before = "before the start of ";
      break;
    case Pattern::GuardAfter:
      before = "past the end of ";
      break;
  }
  stop(
      line_of("heap: %s of a pointer read from %s#%u%s\n", delete_of(form), before, number, after));
}

void release(void* address, Form form) noexcept {
  if (address == nullptr) {
    return;
  }
  const std::uint32_t slot = slot_index_of(address);
  Block& block = blocks[slot];
  if (block.start == nullptr) {
    released_a_pointer_not_a_block(address, form);
  }
  if (!block.live) {
    stop(line_of("heap: %s of #%u, which was already released\n", delete_of(form), block.number));
  }
  if (block.form != form) {
    stop(line_of("heap: %s of #%u, which came from %s\n", delete_of(form), block.number,
                 new_of(block.form)));
  }
  check_every_block();
  ++release_count;
  if (release_count == aborting_release) {
    std::abort();
  }

  block.live = false;
  unlink(slot);
  --live_count;
  if (recording && released_count < released.size()) {
    released[released_count++] = block.number;
  }
  if (tracing) {
    say(line_of("heap: %s #%u\n", delete_of(form), block.number));
  }
  fill(block.start, block.size, Pattern::Released, block.number);
  hold_back(slot);
}

// The count at which the n-th event from now happens; 0 for never.
long nth_from_now(long count, long n) noexcept { return n == 0 ? 0 : count + n; }

long from_environment(const char* name) noexcept {
  const char* n = std::getenv(name);
  return n == nullptr ? 0 : std::strtol(n, nullptr, 10);
}

// Reads the environment before main runs, and reports after it has returned
// and the program's own objects are gone.
struct SetUpAndReport {
  SetUpAndReport() noexcept {
    checking_allocator::fail_allocation(from_environment("CAR_AND_WHEELS_FAIL_ALLOCATION"));
    aborting_allocation =
        nth_from_now(allocation_count, from_environment("CAR_AND_WHEELS_ABORT_ALLOCATION"));
    aborting_release =
        nth_from_now(release_count, from_environment("CAR_AND_WHEELS_ABORT_RELEASE"));
  }

  ~SetUpAndReport() {
    if (!tracing) {
      return;
    }
    if (oldest_live == none) {
      say(line_of("heap: all %u blocks were released\n", blocks_made));
    }
    for (std::uint32_t slot = oldest_live; slot != none; slot = blocks[slot].newer) {
      const Block& block = blocks[slot];
      say(line_of("heap: #%u was never released, %s of %zu %s\n", block.number, new_of(block.form),
                  block.size, bytes_of(block.size)));
    }
  }
} set_up_and_report;

}  // namespace

namespace checking_allocator {

void fail_allocation(long n) { failing_allocation = nth_from_now(allocation_count, n); }

long allocations() { return allocation_count; }

long live_allocations() { return live_count; }

long block_number(const void* address) {
  const Block& block = blocks[slot_index_of(address)];
  return block.start == nullptr ? 0 : block.number;
}

void start_recording_releases() {
  released_count = 0;
  recording = true;
}

std::vector<long> stop_recording_releases() {
  recording = false;
  // Not a braced list: that would make a vector of the two iterators.
  std::vector<long> in_order(released.data(), released.data() + released_count);
  return in_order;
}

}  // namespace checking_allocator

void* operator new(std::size_t size) { return allocate(size, Form::Single); }
void* operator new[](std::size_t size) { return allocate(size, Form::Array); }
void operator delete(void* block) noexcept { release(block, Form::Single); }
void operator delete[](void* block) noexcept { release(block, Form::Array); }
void operator delete(void* block, std::size_t /*size*/) noexcept { release(block, Form::Single); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { release(block, Form::Array); }
