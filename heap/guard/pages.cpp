#include "pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "system/mapped.hpp"

namespace checking_allocator {

namespace {

constexpr std::size_t least_alignment = 16;  // what operator new promises
constexpr std::size_t least_before = 16;     // room for a guard before the start

unsigned char* region = nullptr;
bool region_refused = false;
std::size_t page_size = 0;
// The block on each page, or 0; mapped with the region, out of the static
// storage that the traced heap reads for pointers.
std::uint32_t* owners = nullptr;
std::uint32_t next_page = 0;
std::size_t live_on_pages = 0;

// The first pages of blocks of one accessible page, at the end of their
// pages, given back and not yet used again, the latest last. Such pages keep
// their memory when closed, so that the next block of one page takes them as
// they are, with one system call and no fault to fill them again; there are
// never more of them than the region holds such blocks.
std::uint32_t* reusable = nullptr;
std::uint32_t reusable_count = 0;

// The owners, and after them the pages to use again, in one mapping.
constexpr std::size_t table_bytes = std::size_t{2} * region_pages * sizeof(std::uint32_t);

bool region_reserved() noexcept {
  if (region == nullptr && !region_refused) {
    page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* reserved = system_mmap(nullptr, region_pages * page_size, PROT_NONE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* owner_table = system_mmap(nullptr, table_bytes, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    region_refused = reserved == MAP_FAILED || owner_table == MAP_FAILED;
    if (region_refused && reserved != MAP_FAILED) {
      system_munmap(reserved, region_pages * page_size);
    }
    if (region_refused && owner_table != MAP_FAILED) {
      system_munmap(owner_table, table_bytes);
    }
    region = region_refused ? nullptr : static_cast<unsigned char*>(reserved);
    owners = region_refused ? nullptr : static_cast<std::uint32_t*>(owner_table);
    reusable = region_refused ? nullptr : owners + region_pages;
  }
  return region != nullptr;
}

unsigned char* page_at(std::uint32_t page) noexcept { return region + page * page_size; }

// One accessible page, and the one with no access after it.
bool one_page(std::uint32_t count, bool at_start) noexcept { return count == 2 && !at_start; }

// The next run of free pages, going round the region from where the last
// one ended, so that the pages just released are the last to be used again.
// The search goes once round the region at most, stepping over each block in
// the way at once, so a region that is too full falls back in bounded time,
// and blocks that live all along, bunched where the region starts, are passed.
bool find_free_run(std::uint32_t count, std::uint32_t& first) noexcept {
  std::uint32_t examined = 0;
  while (examined < region_pages) {
    if (next_page + count > region_pages) {
      examined += region_pages - next_page;
      next_page = 0;
    }
    std::uint32_t page = next_page;
    while (page < next_page + count && owners[page] == 0) {
      ++page;
    }
    if (page == next_page + count) {
      first = next_page;
      next_page += count;
      return true;
    }
    const Block& in_the_way = block(owners[page]);
    const std::uint32_t past = in_the_way.first_page + in_the_way.pages;
    examined += past - next_page;
    next_page = past;
  }
  return false;
}

// Where no run of free pages is left, the pages kept to be used again give
// their memory back and become free, so that they can make up a longer run.
void free_the_reusable() noexcept {
  while (reusable_count > 0) {
    const std::uint32_t first = reusable[--reusable_count];
    static_cast<void>(madvise(page_at(first), page_size, MADV_DONTNEED));
    owners[first] = 0;
    owners[first + 1] = 0;
  }
}

bool find_pages(std::uint32_t count, bool at_start, std::uint32_t& first) noexcept {
  if (one_page(count, at_start) && reusable_count > 0) {
    first = reusable[--reusable_count];
    return true;
  }
  if (find_free_run(count, first)) {
    return true;
  }
  if (reusable_count == 0) {
    return false;
  }
  free_the_reusable();
  return find_free_run(count, first);
}

}  // namespace

Placed place_on_pages(std::size_t size, std::size_t alignment, bool at_start) noexcept {
  const Placed nowhere{nullptr, 0, 0};
  if (live_on_pages == most_live_on_pages || !region_reserved() ||
      size > region_pages / 8 * page_size || alignment > page_size) {
    return nowhere;
  }
  // The end of a page is a multiple of every alignment up to a page.
  const std::size_t align = alignment < least_alignment ? least_alignment : alignment;
  const std::size_t rounded = (size + align - 1) / align * align;
  const std::size_t before = at_start ? 0 : least_before;
  const std::size_t accessible = (rounded + before + page_size - 1) / page_size;
  const std::size_t at_least_one = accessible == 0 ? 1 : accessible;
  // At the start, a block has a page with no access on either side, so that
  // whatever lies past its end is no other block's start.
  const auto count = static_cast<std::uint32_t>(at_least_one + (at_start ? 2 : 1));
  std::uint32_t first = 0;
  if (!find_pages(count, at_start, first)) {
    return nowhere;
  }
  const std::uint32_t first_accessible = at_start ? first + 1 : first;
  if (system_mprotect(page_at(first_accessible), at_least_one * page_size,
                      PROT_READ | PROT_WRITE) != 0) {
    return nowhere;
  }
  ++live_on_pages;
  return {at_start ? page_at(first_accessible) : page_at(first + count - 1) - rounded, first,
          count};
}

void own_pages(const Block& placed) noexcept {
  for (std::uint32_t page = placed.first_page; page < placed.first_page + placed.pages; ++page) {
    owners[page] = placed.number;
  }
}

unsigned char* pages_start(const Block& placed) noexcept {
  return page_at(placed.at_start ? placed.first_page + 1 : placed.first_page);
}

unsigned char* pages_end(const Block& placed) noexcept {
  return page_at(placed.first_page + placed.pages - 1);
}

void close_pages(const Block& released) noexcept {
  const auto bytes = static_cast<std::size_t>(pages_end(released) - pages_start(released));
  // Pages of one block's page keep their memory for the next such block; a
  // longer block's give theirs back at once.
  if (!one_page(released.pages, released.at_start)) {
    static_cast<void>(madvise(pages_start(released), bytes, MADV_DONTNEED));
  }
  static_cast<void>(system_mprotect(pages_start(released), bytes, PROT_NONE));
  --live_on_pages;
}

void give_back_pages(const Block& released) noexcept {
  // Pages kept to be used again stay marked as the released block's, so that
  // no run of free pages takes them; to anyone else they belong to no block.
  if (one_page(released.pages, released.at_start)) {
    reusable[reusable_count++] = released.first_page;
    return;
  }
  for (std::uint32_t page = released.first_page; page < released.first_page + released.pages;
       ++page) {
    owners[page] = 0;
  }
}

std::uint32_t owner_of_page(const void* address) noexcept {
  const auto* byte = static_cast<const unsigned char*>(address);
  if (region == nullptr || byte < region || byte >= region + region_pages * page_size) {
    return 0;
  }
  const std::uint32_t owner = owners[static_cast<std::size_t>(byte - region) / page_size];
  return owner != 0 && block(owner).state != State::GivenBack ? owner : 0;
}

}  // namespace checking_allocator
