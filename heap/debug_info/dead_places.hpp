// The places of a stopped line's frames that the standard library's rules
// (library_types.hpp) say the program can no longer use, though a pointer may
// still lie there: the slots of a vector's storage past its size, as
// pop_back() leaves them, and the value of an empty optional, as reset()
// leaves it. The line steps read them last (look/reach.hpp), so that a block
// only they hold is known, and a loss is named by the line that left it there.
// Found with elfutils' libdw by the tracing heap alone; without it, none.
#ifndef CHECKING_ALLOCATOR_DEAD_PLACES_HPP
#define CHECKING_ALLOCATOR_DEAD_PLACES_HPP

#include <cstddef>
#include <cstdint>

#include "types.hpp"

namespace checking_allocator {

// The bytes from `start` to `end`; `storage`, for the slots of a vector's
// storage, is where that storage starts, which the look checks is the start
// of a live block that holds them all; 0 for a place within an object. The
// container or the optional whose rule says so lies from `owner` to
// `owner_end`: its own words point at its places.
struct DeadPlace {
  std::uintptr_t start;
  std::uintptr_t end;
  std::uintptr_t storage;
  std::uintptr_t owner;
  std::uintptr_t owner_end;
};

// Whether the frame of the function at an instruction keeps every variable
// in memory, as code built without optimization does at each statement:
// optimized code may keep a vector's end in a register and store it later.
using Unoptimized = bool (*)(std::uintptr_t instruction) noexcept;

// Finds the dead places in the variables of the program's own frames live at
// a trap (variables.hpp) that `unoptimized` says keep them in memory, and in
// the objects their pointers and references point to where `read` finds
// them in a live block, up to `most`; returns how many. `stack_pointer` is
// the program's where it stopped.
std::size_t dead_places_at_trap(std::uintptr_t stack_pointer, Reader read, Unoptimized unoptimized,
                                DeadPlace* places, std::size_t most) noexcept;

}  // namespace checking_allocator

#endif
