// The C library's own allocator, under the names glibc keeps for one that
// wraps it: the tracing heap's malloc() and its kin pass their calls on to
// these, as its free() does for what they handed out.
#ifndef CHECKING_ALLOCATOR_C_LIBRARY_ALLOCATOR_HPP
#define CHECKING_ALLOCATOR_C_LIBRARY_ALLOCATOR_HPP

#include <cstddef>

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming):
// glibc's
extern "C" void* __libc_malloc(std::size_t size) noexcept;
extern "C" void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
extern "C" void* __libc_realloc(void* memory, std::size_t size) noexcept;
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
extern "C" void __libc_free(void* memory) noexcept;
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

#endif
