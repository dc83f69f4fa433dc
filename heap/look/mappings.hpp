// The memory the program maps for itself with mmap(): anonymous, private and
// writable, it holds blocks as the stack and static storage do. The tracing
// heap records each such mapping as the program makes, moves, protects and
// unmaps it; the heap's own mappings bypass the record, so none of them is
// ever read as the program's.
#ifndef CHECKING_ALLOCATOR_MAPPINGS_HPP
#define CHECKING_ALLOCATOR_MAPPINGS_HPP

#include <cstddef>
#include <cstdint>

#include "holders.hpp"

namespace checking_allocator {

// From system/mapped.hpp and roots.hpp, which this header leaves out: its reader in
// mmap_calls.cpp replaces the functions that <sys/mman.h> declares.
template <typename T>
class Mapped;
struct Root;

// `start` and `size` as mmap() was given and returned them.
void record_mapping(void* start, std::size_t size) noexcept;

// Pages from `start` that the program no longer reads: unmapped, replaced or
// protected against reading. Whether any of them was recorded.
bool forget_mapping(void* start, std::size_t size) noexcept;

// The part from `start` to `end` of the pages that the program has touched,
// as roots held by `holder`; the rest hold zeros only, and reading them would
// only cost. False where the roots could not all be kept.
bool add_pages_in_use(Mapped<Root>& roots, std::uintptr_t start, std::uintptr_t end,
                      Holder holder) noexcept;

// The pages of the recorded mappings that the program has touched; the rest
// hold zeros only. False where the roots could not all be kept.
bool add_mappings(Mapped<Root>& roots) noexcept;

}  // namespace checking_allocator

#endif
