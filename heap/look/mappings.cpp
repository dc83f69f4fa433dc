#include "mappings.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "roots.hpp"
#include "system/lock.hpp"
#include "system/mapped.hpp"

// Mappings are ranges of addresses, worked out as numbers.
// NOLINTBEGIN(performance-no-int-to-ptr)

namespace checking_allocator {

namespace {

struct Range {
  std::uintptr_t start;  // on a page's start
  std::uintptr_t end;    // on a page's start, past the last page
};

Mapped<Range> mappings;
Mapped<unsigned char> residency;  // a byte for each page of one range

std::uintptr_t page_size() noexcept {
  static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

Range pages_of(void* start, std::size_t size) noexcept {
  const std::uintptr_t page = page_size();
  const auto from = reinterpret_cast<std::uintptr_t>(start) & ~(page - 1);
  const std::uintptr_t to =
      (reinterpret_cast<std::uintptr_t>(start) + size + page - 1) & ~(page - 1);
  return {from, to < from ? UINTPTR_MAX & ~(page - 1) : to};
}

}  // namespace

void record_mapping(void* start, std::size_t size) noexcept {
  const Locked locked;
  const Range added = pages_of(start, size);
  if (added.start < added.end) {
    static_cast<void>(mappings.push(added));
  }
}

bool forget_mapping(void* start, std::size_t size) noexcept {
  const Locked locked;
  const Range gone = pages_of(start, size);
  bool forgot = false;
  for (std::size_t i = 0; i < mappings.size();) {
    const Range kept = mappings[i];
    if (kept.end <= gone.start || gone.end <= kept.start) {
      ++i;
      continue;
    }
    forgot = true;
    // What lies before the pages gone stays in place; what lies after them
    // takes a place of its own, or this one.
    const Range before{kept.start, std::max(kept.start, gone.start)};
    const Range after{std::min(kept.end, gone.end), kept.end};
    if (before.start < before.end) {
      mappings[i++] = before;
      if (after.start < after.end) {
        static_cast<void>(mappings.push(after));
      }
    } else if (after.start < after.end) {
      mappings[i++] = after;
    } else {
      mappings[i] = mappings[mappings.size() - 1];
      mappings.pop();
    }
  }
  return forgot;
}

bool add_pages_in_use(Mapped<Root>& roots, std::uintptr_t start, std::uintptr_t end,
                      Holder holder) noexcept {
  const std::uintptr_t page = page_size();
  const std::uintptr_t low = start & ~(page - 1);
  const std::size_t pages = (end - low + page - 1) / page;
  if (!residency.reserve(pages)) {
    return false;
  }
  if (mincore(reinterpret_cast<void*>(low), pages * page, residency.data()) != 0) {
    return true;  // no longer mapped as it was: nothing to read
  }
  for (std::size_t i = 0; i < pages;) {
    if ((residency[i] & 1) == 0) {
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last < pages && (residency[last] & 1) != 0) {
      ++last;
    }
    const std::uintptr_t from = std::max(start, low + i * page);
    const std::uintptr_t to = std::min(end, low + last * page);
    if (!roots.push(
            {reinterpret_cast<const unsigned char*>(from), to - from, holder, nullptr, false})) {
      return false;
    }
    i = last;
  }
  return true;
}

bool add_mappings(Mapped<Root>& roots) noexcept {
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    if (!add_pages_in_use(roots, mappings[i].start, mappings[i].end, Holder::Mapping)) {
      return false;
    }
  }
  return true;
}

}  // namespace checking_allocator

// NOLINTEND(performance-no-int-to-ptr)
