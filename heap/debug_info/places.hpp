// Where a function's variables are: the frame base that DW_AT_frame_base
// gives, and each variable's place from it, read for the slots of a stopped
// line's frame (frame_slots.hpp) and for the names of a frame's words
// (variables.hpp) alike.
#ifndef CHECKING_ALLOCATOR_PLACES_HPP
#define CHECKING_ALLOCATOR_PLACES_HPP

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <elfutils/libdw.h>

#include <cstdint>

namespace checking_allocator {

// The register that GCC and clang keep frames by at -O0, as DWARF numbers
// it; -1 where not known.
#if defined(__x86_64__)
constexpr int frame_register = 6;  // rbp
#elif defined(__aarch64__)
constexpr int frame_register = 29;
#else
constexpr int frame_register = -1;
#endif

// A function's frame base at an instruction: the frame's canonical frame
// address, as g++ gives it, or the frame pointer plus `offset`, as clang++
// gives it.
struct FrameBase {
  bool from_frame_pointer;
  std::int64_t offset;
};

// The frame base of `function` at `pc`, an address of its module's.
bool frame_base_of(Dwarf_Die& function, Dwarf_Addr pc, FrameBase& base) noexcept;

// Where a variable is kept: in a slot of the frame, anywhere but the stack
// (static or thread-local storage, or nowhere at all), or where only the
// code at each instruction knows.
enum class Place : unsigned char { Frame, Elsewhere, Unknown };

// A variable's place in the frame: `offset` from the frame base, where the
// variable itself is, or, where not `itself`, its address, as of an object
// passed by value in memory. `listed` where the place changes from one
// instruction to the next, as only optimized code has it.
struct Location {
  std::int64_t offset = 0;
  bool itself = false;
  bool listed = false;
};

// The place of `variable` at `pc`.
Place place_of(Dwarf_Die& variable, Dwarf_Addr pc, Location& location) noexcept;

}  // namespace checking_allocator

#endif

#endif
