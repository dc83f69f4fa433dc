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

// ---- The frames at a line step (look/steps.hpp), with every variable in
// scope in each, as the drawing shows the state at each line.

// A call of one of the program's own functions, live at a trap.
struct LiveFrame {
  const void* instruction;  // where it is: the trap's, or in the call it makes
  std::uintptr_t cfa;       // its canonical frame address, one per call
  std::size_t index;        // among the frames last read
};

// Reads the stack from the handler of a trap, and gives the frames of the
// program's own code below the trap's signal frame, the innermost first, up
// to `most`; 0 where no signal frame is found. `stack_pointer` is the
// program's where it stopped: no variable is read below its red zone.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): how many, then where the stack is
std::size_t frames_at_trap(LiveFrame* found, std::size_t most,
                           std::uintptr_t stack_pointer) noexcept;

// A variable or parameter in scope in a live frame. A variable declared
// further down its block, where the line has not come to it yet, is not.
struct LocalVariable {
  const char* name;              // lives until the next call
  const unsigned char* address;  // null where the debug information gives it no place there
  Type type;                     // its own, for members_of() and value_of()
  std::size_t size;
};

// Calls `each` for every variable in scope in `frame`, the innermost scope's
// first. What each instruction has in scope is found once.
void variables_in(const LiveFrame& frame,
                  void (*each)(const LocalVariable& variable, void* argument),
                  void* argument) noexcept;

}  // namespace checking_allocator

#endif
