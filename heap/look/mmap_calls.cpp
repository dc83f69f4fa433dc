// The tracing heap's mmap() and its kin: each call goes to the system, and the
// anonymous private mappings the program makes are recorded in mappings.hpp as
// memory that holds blocks. The heap's own mappings go to the system without
// passing here. The quiet heap leaves mmap alone, and so does the tracing heap
// under a sanitizer, whose runtime keeps its own watch on mappings.
// The flags' values come from the kernel's header: <sys/mman.h> would
// declare the functions defined here.
#include <linux/mman.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>

#include "mappings.hpp"
#include "system/lock.hpp"
#include "system/system_memory.hpp"
#include "system/under_sanitizer.hpp"

#ifndef CHECKING_ALLOCATOR_UNDER_SANITIZER

namespace heap = checking_allocator;

namespace {

// What the program may keep pointers in: its own pages, readable and
// writable. Shared mappings and those of files or devices are not read.
bool holds_blocks(int protection, int flags) noexcept {
  constexpr int readable_and_writable = PROT_READ | PROT_WRITE;
  return (protection & readable_and_writable) == readable_and_writable &&
         (flags & MAP_ANONYMOUS) != 0 && (flags & MAP_TYPE) == MAP_PRIVATE;
}

}  // namespace

// What the heap's own work maps, as libdw's, is the heap's, and never read.
extern "C" __attribute__((visibility("default"))) void* mmap(void* start, std::size_t size,
                                                             int protection, int flags, int file,
                                                             off_t offset) noexcept {
  if (heap::busy_on_this_thread()) {
    return heap::system_mmap(start, size, protection, flags, file, offset);
  }
  // A mapping at a fixed place replaces what was there; the lock keeps a look
  // from reading it half made.
  const heap::Locked locked;
  void* made = heap::system_mmap(start, size, protection, flags, file, offset);
  if (made != heap::map_failed()) {
    heap::forget_mapping(made, size);
    if (holds_blocks(protection, flags)) {
      heap::record_mapping(made, size);
    }
  }
  return made;
}

extern "C" __attribute__((visibility("default"))) void* mmap64(void* start, std::size_t size,
                                                               int protection, int flags, int file,
                                                               off_t offset) noexcept {
  return mmap(start, size, protection, flags, file, offset);
}

extern "C" __attribute__((visibility("default"))) int munmap(void* start,
                                                             std::size_t size) noexcept {
  if (heap::busy_on_this_thread()) {
    return heap::system_munmap(start, size);
  }
  const heap::Locked locked;
  const int unmapped = heap::system_munmap(start, size);
  if (unmapped == 0) {
    heap::forget_mapping(start, size);
  }
  return unmapped;
}

// Pages that can no longer be read are no longer read; pages made readable
// again are not known to be the program's, and stay unread.
extern "C" __attribute__((visibility("default"))) int mprotect(void* start, std::size_t size,
                                                               int protection) noexcept {
  if (heap::busy_on_this_thread() || (protection & PROT_READ) != 0) {
    return heap::system_mprotect(start, size, protection);
  }
  const heap::Locked locked;
  const int protected_ = heap::system_mprotect(start, size, protection);
  if (protected_ == 0) {
    heap::forget_mapping(start, size);
  }
  return protected_;
}

extern "C" __attribute__((visibility("default"))) void* mremap(void* start, std::size_t size,
                                                               std::size_t new_size, int flags,
                                                               ...) noexcept {
  void* place = nullptr;
  if ((flags & MREMAP_FIXED) != 0) {
    std::va_list rest;
    va_start(rest, flags);
    place = va_arg(rest, void*);
    va_end(rest);
  }
  if (heap::busy_on_this_thread()) {
    return heap::system_mremap(start, size, new_size, flags, place);
  }
  const heap::Locked locked;
  const bool recorded = heap::forget_mapping(start, size);
  void* moved = heap::system_mremap(start, size, new_size, flags, place);
  if (moved != heap::map_failed()) {
    heap::forget_mapping(moved, new_size);
  }
  if (recorded) {
    // Moved or grown, or left as it was where the system refused.
    if (moved != heap::map_failed()) {
      heap::record_mapping(moved, new_size);
    } else {
      heap::record_mapping(start, size);
    }
  }
  return moved;
}

#endif
