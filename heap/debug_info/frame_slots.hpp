// What the debug information says of the function a line step stopped in
// (look/steps.hpp): where its frame's base is, which slots of the frame
// belong to variables out of scope there, whether it returns a value, and
// whether it was built with optimization. Each answer is worked out anew; the
// steps keep them, one for each trap.
#ifndef CHECKING_ALLOCATOR_FRAME_SLOTS_HPP
#define CHECKING_ALLOCATOR_FRAME_SLOTS_HPP

#include <array>
#include <cstddef>
#include <cstdint>

namespace checking_allocator {

// A part of a frame, from its base, that belongs to a variable; or where the
// frame's base is: a register, as DWARF numbers it, in `size`, plus the offset.
struct Slot {
  std::int64_t offset;
  std::uint64_t size;
};

// x86-64's numbers of DWARF for the frame pointer and the stack pointer.
constexpr std::uint64_t rbp_number = 6;
constexpr std::uint64_t rsp_number = 7;

using Slots = std::array<Slot, 64>;

// The frame base of the function at `address`, which code built without
// optimization stops at, into `base`, and the whole words of its frame that
// only variables out of scope there hold, from that base, in order, into
// `words`: after a loop, its variables', and the hidden ones of a range-for,
// which still point where the loop last was. Returns how many words, 0 where
// there are none or they are not all known. A variable whose destructor may
// still run counts as in scope.
std::size_t slots_out_of_scope_at(std::uintptr_t address, Slot& base, Slots& words) noexcept;

// Whether the function that `address` lies in returns nothing, as a
// constructor or a void function does; false where not known.
bool returns_nothing_at(std::uintptr_t address) noexcept;

// Whether the code at `address` was built with optimization, as the
// compiler's own line in the debug information says ("-O2"); true where not
// known.
bool optimized_at(std::uintptr_t address) noexcept;

}  // namespace checking_allocator

#endif
