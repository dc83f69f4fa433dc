#include "pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>

namespace checking_allocator {

namespace {

constexpr std::size_t alignment = 16;     // what operator new promises
constexpr std::size_t least_before = 16;  // room for a guard before the start

unsigned char* region = nullptr;
bool region_refused = false;
std::size_t page_size = 0;
// The block on each page, or 0; mapped with the region, out of the static
// storage that the traced heap reads for pointers.
std::uint32_t* owners = nullptr;
std::uint32_t next_page = 0;
std::size_t live_on_pages = 0;

bool region_reserved() noexcept {
  if (region == nullptr && !region_refused) {
    page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* reserved = mmap(nullptr, region_pages * page_size, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* owner_table = mmap(nullptr, region_pages * sizeof(std::uint32_t), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    region_refused = reserved == MAP_FAILED || owner_table == MAP_FAILED;
    if (region_refused && reserved != MAP_FAILED) {
      munmap(reserved, region_pages * page_size);
    }
    if (region_refused && owner_table != MAP_FAILED) {
      munmap(owner_table, region_pages * sizeof(std::uint32_t));
    }
    region = region_refused ? nullptr : static_cast<unsigned char*>(reserved);
    owners = region_refused ? nullptr : static_cast<std::uint32_t*>(owner_table);
  }
  return region != nullptr;
}

unsigned char* page_at(std::uint32_t page) noexcept { return region + page * page_size; }

// The next run of free pages, going round the region from where the last
// one ended, so that the pages just released are the last to be used again.
// The search is bounded: a region that is too full falls back at once.
bool find_free_run(std::uint32_t count, std::uint32_t& first) noexcept {
  constexpr int most_tries = 64;
  for (int tries = 0; tries < most_tries; ++tries) {
    if (next_page + count > region_pages) {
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
    next_page = in_the_way.first_page + in_the_way.pages;
  }
  return false;
}

}  // namespace

Placed place_on_pages(std::size_t size) noexcept {
  const Placed nowhere{nullptr, 0, 0};
  if (live_on_pages == most_live_on_pages || !region_reserved() ||
      size > region_pages / 8 * page_size) {
    return nowhere;
  }
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  const std::size_t accessible = (rounded + least_before + page_size - 1) / page_size;
  const auto count = static_cast<std::uint32_t>(accessible + 1);
  std::uint32_t first = 0;
  if (!find_free_run(count, first) ||
      mprotect(page_at(first), accessible * page_size, PROT_READ | PROT_WRITE) != 0) {
    return nowhere;
  }
  ++live_on_pages;
  return {page_at(first + count - 1) - rounded, first, count};
}

void own_pages(const Block& placed) noexcept {
  for (std::uint32_t page = placed.first_page; page < placed.first_page + placed.pages; ++page) {
    owners[page] = placed.number;
  }
}

unsigned char* pages_start(const Block& placed) noexcept { return page_at(placed.first_page); }

unsigned char* pages_end(const Block& placed) noexcept {
  return page_at(placed.first_page + placed.pages - 1);
}

void close_pages(const Block& released) noexcept {
  // Dropping what the pages held, before taking all access, lets them merge
  // back into the region around them as one mapping.
  const std::size_t bytes = (released.pages - 1) * page_size;
  static_cast<void>(madvise(pages_start(released), bytes, MADV_DONTNEED));
  static_cast<void>(mprotect(pages_start(released), bytes, PROT_NONE));
  --live_on_pages;
}

void give_back_pages(const Block& released) noexcept {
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
  return owners[static_cast<std::size_t>(byte - region) / page_size];
}

}  // namespace checking_allocator
