// Until the heap looks through the program's memory, it knows of no holds.
#include "holders.hpp"

namespace checking_allocator {

const Hold* holds(std::size_t& count) noexcept {
  count = 0;
  return nullptr;
}

bool looked() noexcept { return false; }

bool lost(std::uint32_t /*number*/) noexcept { return false; }

}  // namespace checking_allocator
