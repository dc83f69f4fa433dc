// What malloc() and its kin hand out, recorded by the tracing heap alone: the
// look reads a live chunk where it reaches one, as it reads a block, so that
// an allocator written on malloc, an object placed in malloc'd memory and the
// C library's environment hold what they point to. A chunk is never a root
// and never judged: one that nothing holds keeps nothing alive, and a freed
// one holds nothing.
#ifndef CHECKING_ALLOCATOR_MALLOC_CHUNKS_HPP
#define CHECKING_ALLOCATOR_MALLOC_CHUNKS_HPP

#include <cstddef>
#include <cstdint>

namespace checking_allocator {

struct Chunk {
  std::uintptr_t start;
  std::uintptr_t end;  // one past it
};

// The live chunks in order of address, as they are now; `count` of them.
const Chunk* malloc_chunks(std::size_t& count) noexcept;

// Records and forgets a chunk; forget_chunk() is false for one never
// recorded, and gives the size it had.
void record_chunk(void* memory, std::size_t size) noexcept;
bool forget_chunk(void* memory, std::size_t* size) noexcept;

// Memory for the heap's own use from the C library, never recorded.
void* own_aligned_memory(std::size_t alignment, std::size_t size) noexcept;

// Whether free() of `memory` went to a chunk recorded here, which is then
// given back; false leaves it to the free() next in line.
bool free_a_chunk(void* memory) noexcept;

}  // namespace checking_allocator

#endif
