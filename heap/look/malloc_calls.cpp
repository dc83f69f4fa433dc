// The tracing heap's malloc() and its kin: each call goes to the C library's
// allocator, and what it hands out is recorded in malloc_chunks.hpp. The
// quiet heap leaves malloc alone, and so does the tracing heap under a
// sanitizer, which brings its own.
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "guard/blocks.hpp"
#include "malloc_chunks.hpp"
#include "system/c_library_allocator.hpp"
#include "system/under_sanitizer.hpp"

#ifndef CHECKING_ALLOCATOR_UNDER_SANITIZER

namespace heap = checking_allocator;

// The program's calls, recorded on their way to the C library. Seen by the
// program even where the heap's own functions are hidden, as free() is.
extern "C" __attribute__((visibility("default"))) void* malloc(std::size_t size) noexcept {
  void* memory = __libc_malloc(size);
  heap::record_chunk(memory, size);
  return memory;
}

extern "C" __attribute__((visibility("default"))) void* calloc(std::size_t count,
                                                               std::size_t size) noexcept {
  void* memory = __libc_calloc(count, size);
  heap::record_chunk(memory, count * size);
  return memory;
}

extern "C" __attribute__((visibility("default"))) void* realloc(void* memory,
                                                                std::size_t size) noexcept {
  heap::refuse_a_block("realloc", memory);
  std::size_t had = 0;
  const bool recorded = memory != nullptr && heap::forget_chunk(memory, &had);
  void* moved = __libc_realloc(memory, size);
  if (moved != nullptr) {
    heap::record_chunk(moved, size);
  } else if (recorded && size != 0) {
    heap::record_chunk(memory, had);  // failed, and left as it was
  }
  return moved;
}

extern "C" __attribute__((visibility("default"))) void* reallocarray(void* memory,
                                                                     std::size_t count,
                                                                     std::size_t size) noexcept {
  heap::refuse_a_block("reallocarray", memory);
  if (!heap::elements_fit(count, size)) {
    return nullptr;
  }
  // NOLINTNEXTLINE(clang-analyzer-optin.portability.UnixAPI): a size of 0 frees, as realloc's
  return realloc(memory, count * size);
}

extern "C" __attribute__((visibility("default"))) int posix_memalign(void** memory,
                                                                     std::size_t alignment,
                                                                     std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  void* aligned = __libc_memalign(alignment, size);
  if (aligned == nullptr) {
    return ENOMEM;
  }
  heap::record_chunk(aligned, size);
  *memory = aligned;
  return 0;
}

extern "C" __attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment,
                                                                      std::size_t size) noexcept {
  void* memory = __libc_memalign(alignment, size);
  heap::record_chunk(memory, size);
  return memory;
}

extern "C" __attribute__((visibility("default"))) void* memalign(std::size_t alignment,
                                                                 std::size_t size) noexcept {
  void* memory = __libc_memalign(alignment, size);
  heap::record_chunk(memory, size);
  return memory;
}

#endif
