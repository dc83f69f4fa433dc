// Blocks the processor guards. Such a block ends against a page with no
// access, so a read or a write past its end faults at that very instruction,
// and once released its pages have no access at all until it is given back.
// Asked to, it starts at the start of its pages instead, against a page with
// no access before it, and ends with guard bytes up to the end of its pages,
// against one more page with no access.
// The pages come from one region reserved up front; past its bounds, or where
// the system refuses, blocks get guard bytes only.
//
// Bounds: at most 16384 such blocks live at once, since each takes up to two
// of the system's memory mappings (65530 by default, vm.max_map_count) and a
// page of memory; a region of 65536 pages (256 MiB of address space, with
// 4 KiB pages) for them and for released ones while they are held back, of
// which the released ones keep half at most; and a block of at most an eighth
// of the region.
#ifndef CHECKING_ALLOCATOR_PAGES_HPP
#define CHECKING_ALLOCATOR_PAGES_HPP

#include <cstddef>
#include <cstdint>

#include "blocks.hpp"

namespace checking_allocator {

constexpr std::size_t most_live_on_pages = 16384;
constexpr std::uint32_t region_pages = std::uint32_t{1} << 16;
constexpr std::uint32_t most_held_pages = region_pages / 2;

struct Placed {
  unsigned char* start;  // null when the block cannot go on pages
  std::uint32_t first_page;
  std::uint32_t pages;  // those with no access included
};

// Where a block of `size` bytes whose start is a multiple of `alignment`
// would start, with its pages made accessible; `at_start` puts it at the
// start of its pages. Nowhere for an alignment beyond a page.
Placed place_on_pages(std::size_t size, std::size_t alignment, bool at_start) noexcept;

// Marks the block's pages as its own, once it has a number.
void own_pages(const Block& placed) noexcept;

// The bytes of its accessible pages before its start and after its end.
unsigned char* pages_start(const Block& placed) noexcept;
unsigned char* pages_end(const Block& placed) noexcept;

// Takes all access from a released block's pages, and the memory behind them.
void close_pages(const Block& released) noexcept;
void give_back_pages(const Block& released) noexcept;

// The block whose pages hold `address`, or 0.
std::uint32_t owner_of_page(const void* address) noexcept;

}  // namespace checking_allocator

#endif
