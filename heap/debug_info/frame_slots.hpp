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

// What the frame of the function at `address` keeps there, where it was
// built without optimization, so that what else lies in it is the
// compiler's temporaries, which the line steps read last: the frame's base
// and its canonical frame address, each a register (in `size`) plus an
// offset; the whole words of the variables in scope, from the base, a
// variable whose destructor may still run among them; the words, from the
// canonical frame address, where it keeps the registers that a call keeps;
// the slots, from the base, of its references out of scope, which clang++
// ends before the destructors at a block's closing brace run, those of a
// temporary such a reference kept alive among them; and whether `address`
// is the first instruction of its line, where no
// statement of the line has begun. At the function's first instruction it
// has no variable there yet: what lies where they will be is what the frames
// of calls gone left. False where any of it is not known, and where the
// function was built with optimization.
struct FrameKept {
  Slot base;
  Slot cfa;
  Slots live;
  std::size_t live_count;
  std::array<std::int64_t, 16> references;
  std::size_t reference_count;
  std::array<std::int64_t, 6> saved;
  std::size_t saved_count;
  // Where among them the caller's frame pointer is; INT64_MIN where it is
  // not saved, and the frame pointer is the caller's still.
  std::int64_t frame_pointer_saved;
  bool starts_its_line;
};
bool frame_kept_at(std::uintptr_t address, FrameKept& kept) noexcept;

// Whether the function that `address` lies in returns nothing, as a
// constructor or a void function does; false where not known.
bool returns_nothing_at(std::uintptr_t address) noexcept;

// Whether the code at `address` was built with optimization, as the
// compiler's own line in the debug information says ("-O2"); true where not
// known.
bool optimized_at(std::uintptr_t address) noexcept;

}  // namespace checking_allocator

#endif
