// The front of the heap: every form of the global operator new and delete,
// and free(), realloc() and reallocarray(), each handed to the coordinator
// (coordinator.hpp), or to the program's own operator new where it has one,
// as the C library's functions are to what comes after the heap
// (system/next_in_line.hpp). Apart from the rest, so that what the program calls is
// all in one place, and what it calls into is the heap's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "coordinator.hpp"
#include "guard/blocks.hpp"
#include "system/next_in_line.hpp"
#include "system/under_sanitizer.hpp"

using checking_allocator::Form;

namespace {

namespace heap = checking_allocator;

// Beside another operator new, the heap's own take only the blocks it made
// before it looked, and what the standard library's own would.
bool leaves_it_to_another(const void* block) noexcept {
  if (!heap::another_operator_new()) {
    return false;
  }
  const std::uint32_t number = block == nullptr ? 0 : heap::number_at(block);
  return number == 0 || heap::block(number).state != heap::State::Live;
}

void* new_single(std::size_t size) {
  if (heap::another_operator_new()) {
    return heap::new_from_malloc(size);
  }
  return heap::allocate(size, Form::Single);
}

void* new_array(std::size_t size) {
  if (heap::another_operator_new()) {
    return heap::programs_new(size);
  }
  return heap::allocate(size, Form::Array);
}

void* new_aligned(std::size_t size, std::align_val_t alignment, Form form) {
  if (heap::another_operator_new()) {
    return heap::new_from_malloc(size, alignment);
  }
  return heap::allocate(size, form, static_cast<std::size_t>(alignment));
}

// The nothrow forms are the others with the exception caught, as the
// standard library's are.
void* new_or_null(std::size_t size, Form form, std::align_val_t alignment) noexcept {
  try {
    switch (form) {
      case Form::Single:
        return new_single(size);
      case Form::Array:
        return new_array(size);
      case Form::AlignedSingle:
      case Form::AlignedArray:
        break;
    }
    return new_aligned(size, alignment, form);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void delete_single(void* block) noexcept {
  if (leaves_it_to_another(block)) {
    std::free(block);  // as the standard library's own does
    return;
  }
  heap::release(block, Form::Single);
}

void delete_array(void* block) noexcept {
  if (leaves_it_to_another(block)) {
    heap::programs_delete(block);
    return;
  }
  heap::release(block, Form::Array);
}

// A program that replaces only the unsized forms gets its own through these.
void delete_sized(void* block, Form form) noexcept {
  if (leaves_it_to_another(block)) {
    if (form == Form::Single) {
      heap::programs_delete(block);
    } else {
      heap::programs_delete_array(block);
    }
    return;
  }
  heap::release(block, form);
}

void delete_aligned(void* block, Form form) noexcept {
  if (leaves_it_to_another(block)) {
    std::free(block);
    return;
  }
  heap::release(block, form);
}

}  // namespace

void* operator new(std::size_t size) { return new_single(size); }
void* operator new[](std::size_t size) { return new_array(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*nothrow*/) noexcept {
  return new_or_null(size, Form::Single, std::align_val_t{});
}
void* operator new[](std::size_t size, const std::nothrow_t& /*nothrow*/) noexcept {
  return new_or_null(size, Form::Array, std::align_val_t{});
}
void operator delete(void* block) noexcept { delete_single(block); }
void operator delete[](void* block) noexcept { delete_array(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept {
  delete_sized(block, Form::Single);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
  delete_sized(block, Form::Array);
}
void operator delete(void* block, const std::nothrow_t& /*nothrow*/) noexcept {
  delete_single(block);
}
void operator delete[](void* block, const std::nothrow_t& /*nothrow*/) noexcept {
  delete_array(block);
}

// The aligned forms, for types declared with more alignment than operator
// new promises.
void* operator new(std::size_t size, std::align_val_t alignment) {
  return new_aligned(size, alignment, Form::AlignedSingle);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return new_aligned(size, alignment, Form::AlignedArray);
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t& /*nothrow*/) noexcept {
  return new_or_null(size, Form::AlignedSingle, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& /*nothrow*/) noexcept {
  return new_or_null(size, Form::AlignedArray, alignment);
}
void operator delete(void* block, std::align_val_t /*alignment*/) noexcept {
  delete_aligned(block, Form::AlignedSingle);
}
void operator delete[](void* block, std::align_val_t /*alignment*/) noexcept {
  delete_aligned(block, Form::AlignedArray);
}
void operator delete(void* block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  delete_aligned(block, Form::AlignedSingle);
}
void operator delete[](void* block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  delete_aligned(block, Form::AlignedArray);
}
void operator delete(void* block, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*nothrow*/) noexcept {
  delete_aligned(block, Form::AlignedSingle);
}
void operator delete[](void* block, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*nothrow*/) noexcept {
  delete_aligned(block, Form::AlignedArray);
}

// free() or realloc() of a block from new or new[] is named here instead of
// being left to the C library, which would abort with a line of its own. A
// sanitizer's runtime brings its own free() and realloc(), so there the heap
// leaves them alone.
#ifndef CHECKING_ALLOCATOR_UNDER_SANITIZER
// Seen by the program even where the heap's own functions are hidden in its
// shared library; the operators are, as <new> declares them.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's is reserved
extern "C" __attribute__((visibility("default"))) void free(void* memory) noexcept {
  heap::refuse_a_block("free", memory);
  if (heap::free_a_recorded_chunk(memory)) {
    return;
  }
  heap::free_next(memory);
}

// The traced heap records what realloc() hands out, with malloc() and its kin
// (look/malloc_calls.cpp); the quiet heap hands the call on, as it does free().
#ifndef CHECKING_ALLOCATOR_TRACE
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's is reserved
extern "C" __attribute__((visibility("default"))) void* realloc(void* memory,
                                                                std::size_t size) noexcept {
  heap::refuse_a_block("realloc", memory);
  return heap::realloc_next(memory, size);
}

// The C library's reallocarray() calls its own realloc(), not the heap's.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's is reserved
extern "C" __attribute__((visibility("default"))) void* reallocarray(void* memory,
                                                                     std::size_t count,
                                                                     std::size_t size) noexcept {
  heap::refuse_a_block("reallocarray", memory);
  if (!heap::elements_fit(count, size)) {
    return nullptr;
  }
  return heap::realloc_next(memory, count * size);
}
#endif
#endif
