#include "malloc_chunks.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "system/c_library_allocator.hpp"
#include "system/lock.hpp"
#include "system/mapped.hpp"

// Addresses are recorded and compared as numbers.
// NOLINTBEGIN(performance-no-int-to-ptr)

namespace checking_allocator {

namespace {

constexpr std::uintptr_t empty = 0;
constexpr std::uintptr_t removed = 1;

struct Entry {
  std::uintptr_t start;  // or empty, or removed
  std::size_t size;
};

// Open addressing on the chunks' starts, in memory mapped for it.
Entry* table = nullptr;
std::size_t table_size = 0;  // a power of two, or 0
std::size_t table_used = 0;  // live and removed
std::size_t table_live = 0;
Mapped<Chunk> in_order;
// Whether a chunk was recorded or forgotten since in_order was made: a look
// at every line would otherwise sort them all each time.
bool changed = true;

std::size_t slot_of(std::uintptr_t start, std::size_t size) noexcept {
  return static_cast<std::size_t>((start >> 4) * 0x9E3779B97F4A7C15ULL) & (size - 1);
}

void put(Entry* entries, std::size_t size, Entry entry) noexcept {
  std::size_t slot = slot_of(entry.start, size);
  while (entries[slot].start != empty) {
    slot = (slot + 1) & (size - 1);
  }
  entries[slot] = entry;
}

// A record that cannot grow loses the chunk, which is then not read: the
// look sees less, as before there was a record.
bool make_room() noexcept {
  if ((table_used + 1) * 2 <= table_size) {
    return true;
  }
  std::size_t grown = table_size == 0 ? 4096 : table_size;
  while ((table_live + 1) * 4 > grown) {
    grown *= 2;
  }
  void* memory = system_mmap(nullptr, grown * sizeof(Entry), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    return false;
  }
  auto* entries = static_cast<Entry*>(memory);
  for (std::size_t i = 0; i < table_size; ++i) {
    if (table[i].start > removed) {
      put(entries, grown, table[i]);
    }
  }
  if (table != nullptr) {
    system_munmap(table, table_size * sizeof(Entry));
  }
  table = entries;
  table_size = grown;
  table_used = table_live;
  return true;
}

}  // namespace

void record_chunk(void* memory, std::size_t size) noexcept {
  // What the heap's own work allocates, as libdw's record of the program's
  // lines, is the heap's: never read, so that a look does not wade through it.
  if (memory == nullptr || busy_on_this_thread()) {
    return;
  }
  const Locked locked;
  if (make_room()) {
    put(table, table_size, {reinterpret_cast<std::uintptr_t>(memory), size});
    ++table_used;
    ++table_live;
    changed = true;
  }
}

bool forget_chunk(void* memory, std::size_t* size) noexcept {
  const Locked locked;
  if (table_size == 0) {
    return false;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  for (std::size_t slot = slot_of(start, table_size); table[slot].start != empty;
       slot = (slot + 1) & (table_size - 1)) {
    if (table[slot].start == start) {
      if (size != nullptr) {
        *size = table[slot].size;
      }
      table[slot].start = removed;
      --table_live;
      changed = true;
      return true;
    }
  }
  return false;
}

const Chunk* malloc_chunks(std::size_t& count) noexcept {
  if (!changed) {
    count = in_order.size();
    return in_order.data();
  }
  changed = false;
  in_order.clear();
  for (std::size_t i = 0; i < table_size; ++i) {
    if (table[i].start > removed &&
        !in_order.push({table[i].start, table[i].start + table[i].size})) {
      break;
    }
  }
  std::sort(in_order.data(), in_order.data() + in_order.size(),
            [](const Chunk& a, const Chunk& b) { return a.start < b.start; });
  count = in_order.size();
  return in_order.data();
}

void* own_aligned_memory(std::size_t alignment, std::size_t size) noexcept {
  return __libc_memalign(alignment, size);
}

bool free_a_chunk(void* memory) noexcept {
  if (!forget_chunk(memory, nullptr)) {
    return false;
  }
  __libc_free(memory);
  return true;
}

}  // namespace checking_allocator

// NOLINTEND(performance-no-int-to-ptr)
