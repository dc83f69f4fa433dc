/*
 * Makes the mapping calls by number through syscall(), so that they go round the functions of
 * those names that the tracing heap replaces, while a failure still sets errno.
 */
#include "system_memory.hpp"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

// The system gives an address as a number.
// NOLINTBEGIN(performance-no-int-to-ptr)

namespace checking_allocator {

void* system_mmap(void* start, std::size_t size, int protection, int flags, int file,
                  off_t offset) noexcept {
  const long made = syscall(SYS_mmap, start, size, protection, flags, file, offset);
  // syscall() has already moved the kernel's error code into errno, so -1 is the one value that
  // means failure here.
  return made == -1 ? MAP_FAILED : reinterpret_cast<void*>(made);
}

int system_munmap(void* start, std::size_t size) noexcept {
  return static_cast<int>(syscall(SYS_munmap, start, size));
}

int system_mprotect(void* start, std::size_t size, int protection) noexcept {
  return static_cast<int>(syscall(SYS_mprotect, start, size, protection));
}

void* system_mremap(void* start, std::size_t size, std::size_t new_size, int flags,
                    void* place) noexcept {
  // `place` counts only where `flags` ask for it, as MREMAP_FIXED does.
  const long moved = syscall(SYS_mremap, start, size, new_size, flags, place);
  return moved == -1 ? MAP_FAILED : reinterpret_cast<void*>(moved);
}

void* map_failed() noexcept { return MAP_FAILED; }

}  // namespace checking_allocator

// NOLINTEND(performance-no-int-to-ptr)
