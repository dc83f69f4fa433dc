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
// Those of the last look at a line step, kept apart where the drawing asks for
// them: the drawing's steps are drawn by the holds of the calls.
Mapped<Hold> line_holds_found;
bool keeping_line_holds = false;
bool line_holds_fresh = false;
Mapped<Hold>* recording = &last_holds;

}  // namespace

void begin_holds(bool at_a_line) noexcept {
  recording = at_a_line ? &line_holds_found : &last_holds;
  recording->clear();
  if (at_a_line) {
    line_holds_fresh = true;
  } else {
    made_look = true;
  }
}

bool keep_hold(const Hold& hold) noexcept { return recording->push(hold); }

void holds_cut_short(bool at_a_line) noexcept {
  if (at_a_line) {
    line_holds_fresh = false;
  } else {
    no_look();
  }
}

bool line_holds_kept() noexcept { return keeping_line_holds; }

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

void keep_line_holds() noexcept { keeping_line_holds = true; }

const Hold* take_line_holds(std::size_t& count) noexcept {
  const bool fresh = line_holds_fresh;
  line_holds_fresh = false;
  count = fresh ? line_holds_found.size() : 0;
  return fresh ? line_holds_found.data() : nullptr;
}

bool lost(std::uint32_t number) noexcept { return loss_of(number) != 0; }

}  // namespace checking_allocator
