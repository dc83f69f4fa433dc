// The system's own calls that map memory, for the heap's own memory: the
// tracing heap records the mappings the program makes through mmap() and its
// kin, and these are never the program's. Declared apart from <sys/mman.h>,
// whose functions the tracing heap replaces.
#ifndef CHECKING_ALLOCATOR_SYSTEM_MEMORY_HPP
#define CHECKING_ALLOCATOR_SYSTEM_MEMORY_HPP

#include <sys/types.h>

#include <cstddef>

namespace checking_allocator {

// As mmap(), munmap(), mprotect() and mremap(), failing as they fail.
void* system_mmap(void* start, std::size_t size, int protection, int flags, int file,
                  off_t offset) noexcept;
int system_munmap(void* start, std::size_t size) noexcept;
int system_mprotect(void* start, std::size_t size, int protection) noexcept;
void* system_mremap(void* start, std::size_t size, std::size_t new_size, int flags,
                    void* place) noexcept;

// What system_mmap() and system_mremap() give where they fail: MAP_FAILED.
void* map_failed() noexcept;

}  // namespace checking_allocator

#endif
