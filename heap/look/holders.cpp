#include "holders.hpp"

#include <cstddef>
#include <cstdint>

#include "reach.hpp"
#include "system/mapped.hpp"

namespace checking_allocator {

namespace {

// What the last look found: the holds its search recorded, and for each
// block the call that found it lost, which stays.
Mapped<Hold> last_holds;
bool made_look = false;
Mapped<std::uint32_t> loss_at;

}  // namespace

void begin_holds() noexcept {
  last_holds.clear();
  made_look = true;
}

bool keep_hold(const Hold& hold) noexcept { return last_holds.push(hold); }

void no_look() noexcept {
  made_look = false;
  last_holds.clear();
}

void find_lost(std::uint32_t number, std::uint32_t loss) noexcept {
  if (loss_at.reserve(std::size_t{number} + 1)) {
    loss_at[number] = loss;
  }
}

std::uint32_t loss_of(std::uint32_t number) noexcept {
  return number < loss_at.capacity() ? loss_at[number] : 0;
}

const Hold* holds(std::size_t& count) noexcept {
  count = made_look ? last_holds.size() : 0;
  return last_holds.data();
}

bool looked() noexcept { return made_look; }

bool lost(std::uint32_t number) noexcept { return loss_of(number) != 0; }

}  // namespace checking_allocator
