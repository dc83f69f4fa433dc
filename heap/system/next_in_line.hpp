// What the heap hands on to what comes after it in the program's order of
// lookup. free() and realloc() of memory that is not one of its blocks go to
// the free() and realloc() next in line, not to the C library's by name, so
// that another allocator loaded with the program keeps its own memory. And where the program, or a
// library loaded before the heap, brings an operator new of its own, the heap
// leaves new and delete to it and does what the standard library's own would.
#ifndef CHECKING_ALLOCATOR_NEXT_IN_LINE_HPP
#define CHECKING_ALLOCATOR_NEXT_IN_LINE_HPP

#include <cstddef>
#include <new>

namespace checking_allocator {

// Looks up what comes after the heap, once, at start-up: a lookup may itself
// allocate and release, so it had better not wait for the first fault.
void find_what_comes_after() noexcept;

// Hands `memory` to the free() that comes after the heap's. One that arrives
// while that is still being looked up is held until it is found.
void free_next(void* memory) noexcept;

// Hands `memory` to the realloc() that comes after the heap's, for the quiet
// heap, which leaves malloc() and its kin to the C library or to whatever
// allocator comes after it.
void* realloc_next(void* memory, std::size_t size) noexcept;

// Whether the operator new that the program calls is not the heap's; false
// until find_what_comes_after() has looked.
bool another_operator_new() noexcept;

// What the standard library's operator new does: malloc(), or aligned memory
// for an alignment other than 0, and the new-handler while that fails.
void* new_from_malloc(std::size_t size, std::align_val_t alignment = std::align_val_t{0});

// The program's own operator new and the unsized deletes that a call from the
// program reaches, for the forms that the standard library's hand on to them.
// Called by the address looked up, since a compiler may bind a call from the
// heap's own operators straight to the heap's.
void* programs_new(std::size_t size);
void programs_delete(void* block) noexcept;
void programs_delete_array(void* block) noexcept;

}  // namespace checking_allocator

#endif
