#include "blocks.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "patterns.hpp"
#include "report.hpp"
#include "system/lock.hpp"
#include "system/mapped.hpp"

namespace checking_allocator {

const char* new_of(Form form) noexcept {
  switch (form) {
    case Form::Single:
      return "new";
    case Form::Array:
      return "new[]";
    case Form::AlignedSingle:
      return "aligned new";
    case Form::AlignedArray:
      return "aligned new[]";
  }
  return "";
}

const char* delete_of(Form form) noexcept {
  switch (form) {
    case Form::Single:
      return "delete";
    case Form::Array:
      return "delete[]";
    case Form::AlignedSingle:
      return "aligned delete";
    case Form::AlignedArray:
      return "aligned delete[]";
  }
  return "";
}

const char* bytes_of(std::size_t size) noexcept { return size == 1 ? "byte" : "bytes"; }

namespace {

// Zeroed memory straight from the system: recording must not allocate from
// the heap that it records.
void* mapped(std::size_t bytes) noexcept {
  void* memory =
      system_mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    stop("no memory left to keep track of the blocks");
  }
  return memory;
}

// records[n] is block #n; records[0] stays unused, so that 0 means none.
Block* records = nullptr;
std::size_t record_capacity = 0;
std::uint32_t made = 0;
std::uint32_t oldest = 0;
std::uint32_t newest = 0;
std::size_t live = 0;

struct Entry {
  const void* start;
  std::uint32_t number;
};

// Open addressing on the addresses handed out. An address keeps its entry
// after its block is released, so a second release is told apart from one of
// an address that never was a block; a new block at the same address takes
// the entry over.
Entry* index = nullptr;
int index_bits = 0;
std::size_t index_size = 0;  // 1 << index_bits, or 0
std::size_t index_used = 0;

std::size_t slot_of(const Entry* entries, int bits, const void* start) noexcept {
  // Fibonacci hashing, whose high bits spread the aligned addresses over the
  // whole table.
  const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(start));
  const std::size_t size = std::size_t{1} << bits;
  std::size_t slot = (key * 0x9E3779B97F4A7C15U) >> (64 - bits);
  while (entries[slot].start != nullptr && entries[slot].start != start) {
    slot = (slot + 1) & (size - 1);
  }
  return slot;
}

void grow_index() noexcept {
  const int bits = index_bits == 0 ? 12 : index_bits + 1;
  const std::size_t size = std::size_t{1} << bits;
  auto* entries = static_cast<Entry*>(mapped(size * sizeof(Entry)));
  for (std::size_t i = 0; i < index_size; ++i) {
    if (index[i].start != nullptr) {
      entries[slot_of(entries, bits, index[i].start)] = index[i];
    }
  }
  if (index != nullptr) {
    system_munmap(index, index_size * sizeof(Entry));
  }
  index = entries;
  index_bits = bits;
  index_size = size;
}

void grow_records() noexcept {
  const std::size_t capacity = record_capacity == 0 ? std::size_t{1} << 12 : 2 * record_capacity;
  auto* grown = static_cast<Block*>(mapped(capacity * sizeof(Block)));
  if (records != nullptr) {
    std::memcpy(grown, records, record_capacity * sizeof(Block));
    system_munmap(records, record_capacity * sizeof(Block));
  }
  records = grown;
  record_capacity = capacity;
}

}  // namespace

Block& new_block(unsigned char* start, std::size_t size, Form form,
                 std::size_t alignment) noexcept {
  if (made == highest_number) {
    stop("too many blocks to number");
  }
  const std::uint32_t number = ++made;
  if (number >= record_capacity) {
    grow_records();
  }
  if (2 * (index_used + 1) > index_size) {
    grow_index();
  }
  Entry& entry = index[slot_of(index, index_bits, start)];
  if (entry.start == nullptr) {
    ++index_used;
  }
  entry = Entry{start, number};

  Block& made_now = records[number];
  made_now =
      Block{start, size, number, form, State::Live, false, false, alignment, 0, 0, newest, 0};
  if (newest == 0) {
    oldest = number;
  } else {
    records[newest].newer = number;
  }
  newest = number;
  ++live;
  return made_now;
}

std::uint32_t blocks_made() noexcept { return made; }

std::size_t live_blocks() noexcept { return live; }

Block& block(std::uint32_t number) noexcept { return records[number]; }

std::uint32_t number_at(const void* start) noexcept {
  if (index == nullptr) {
    return 0;
  }
  return index[slot_of(index, index_bits, start)].number;
}

bool elements_fit(std::size_t count, std::size_t size) noexcept {
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return false;
  }
  return true;
}

void refuse_a_block(const char* call, const void* memory) noexcept {
  if (memory == nullptr) {
    return;
  }
  const Locked locked;
  const std::uint32_t number = number_at(memory);
  // A block given back for good has left its pages or its memory; what lies
  // there now is not the heap's.
  if (number != 0 && records[number].state != State::GivenBack) {
    stop(line_of("%s of #%u, which came from %s", call, number, new_of(records[number].form)));
  }
}

std::uint32_t oldest_live() noexcept { return oldest; }

void no_longer_live(const Block& released) noexcept {
  --live;
  if (released.older == 0) {
    oldest = released.newer;
  } else {
    records[released.older].newer = released.newer;
  }
  if (released.newer == 0) {
    newest = released.older;
  } else {
    records[released.newer].older = released.older;
  }
}

}  // namespace checking_allocator
