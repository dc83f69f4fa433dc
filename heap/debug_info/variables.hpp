// What the program's debug information says of the words the heap finds
// holding a block: the variable or parameter of a frame, or of static or
// thread-local storage, a word belongs to, and the type the pointer it holds
// points to (types.hpp). Found with elfutils' libdw; without it, nothing is
// named.
#ifndef CHECKING_ALLOCATOR_VARIABLES_HPP
#define CHECKING_ALLOCATOR_VARIABLES_HPP

#include <cstddef>
#include <cstdint>

#include "types.hpp"

namespace checking_allocator {

// Reads the frames of the stack as they are now, the call into the heap that
// the last look was made in, so that their words can be named.
void read_frames() noexcept;

// The instructions of the frames last read, as one number: the same calls
// that led to the heap give the same number.
std::uint64_t frames_digest() noexcept;

// What holds a pointer outside the heap: the variable's name ("" for none,
// as for a register or a temporary) and the type the pointer points to.
struct Variable {
  const char* name;  // lives until the next call
  Type pointee;
  Type type;           // the variable's own type, 0 where unknown
  std::size_t within;  // where the word lies in it
};

// A word of the frame of the function at `instruction`, or a register of it
// where `place` is null, as the frames were last read.
Variable frame_variable(const void* instruction, const void* place) noexcept;

// A word of static or thread-local storage.
Variable static_variable(const void* place, bool thread_local_storage) noexcept;

}  // namespace checking_allocator

#endif
