// What the front, operators.cpp, asks of the coordinator, checking_allocator.cpp:
// every form of operator new and delete, and free(), come down to these.
#ifndef CHECKING_ALLOCATOR_COORDINATOR_HPP
#define CHECKING_ALLOCATOR_COORDINATOR_HPP

#include <cstddef>

#include "guard/blocks.hpp"

namespace checking_allocator {

// A block of `size` bytes whose start keeps `alignment`, where it is above
// what operator new promises; as the standard asks of operator new, where
// memory runs out the new-handler runs and the allocation is tried again,
// until there is none and std::bad_alloc is thrown.
void* allocate(std::size_t size, Form form, std::size_t alignment = 0);

// Checks the release of `address` by `form`, and holds the block back; stops
// the run where it is wrong.
void release(void* address, Form form) noexcept;

// Whether free() of `memory` went to a chunk of malloc's that the tracing
// heap recorded, which is then given back; false leaves it to the C library.
bool free_a_recorded_chunk(void* memory) noexcept;

}  // namespace checking_allocator

#endif
