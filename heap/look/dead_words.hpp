// The words of a stopped line that the program can no longer use, though a
// pointer may still lie in them, which a line step's look reads last
// (reach_at_a_line() in reach.hpp), so that a loss is named by the line that
// left a block only there, whenever a look finds it lost:
//
// - in a function built without optimization, which keeps every variable in
//   a slot of its frame and nothing in a register from one statement to the
//   next, the registers, and the words of the stopped function's own frame
//   that are neither a variable in scope nor where the registers that a call
//   keeps are saved: the compiler's temporaries, such as the pointer that
//   `v.push_back(new int(2))` passes by reference. A frame with a variable
//   whose slot is not known keeps every word. Its temporaries and registers
//   are doubtful, as below, where a word in scope, or a reference out of
//   scope, points among them (a temporary a reference keeps alive, memory of
//   alloca(), a variable's slot not yet written), at a line step within a
//   line, whose statement may still use them, and while an exception is
//   alive, when the code that runs may be the compiler's clean-up, with what
//   it is about to release in a register. The temporaries of its callers,
//   each in the middle of a statement, are doubtful: a block that only they,
//   and dead words, hold is neither held for sure nor dead since this line;
// - the places that the standard library's rules say are dead
//   (debug_info/dead_places.hpp): a vector's storage past its size, an empty
//   optional's value, a deque's buffers outside its elements; found by the
//   tracing heap alone, from the variables of frames built without
//   optimization, but for those that a word the program surely uses points
//   into, as an element's constructor or destructor running there does.
//
// In optimized code a register or a slot may hold a value that no variable
// names, and a container's end may be stored later than its line: none of
// its words is dead.
#ifndef CHECKING_ALLOCATOR_DEAD_WORDS_HPP
#define CHECKING_ALLOCATOR_DEAD_WORDS_HPP

#include <cstddef>
#include <cstdint>

#include "debug_info/dead_places.hpp"
#include "roots.hpp"

namespace checking_allocator {

// The frames of the stopped line's functions built without optimization,
// word by word from `bottom`, the stopped one first, then its callers' as far
// as they were built so: a variable in scope, a register that a call keeps
// saved, an address to return to, each read; the stopped function's other
// words, dead; its callers' other
// words, doubtful: each stopped in the middle of a statement, a caller may
// still use some of its temporaries, and it is not known which.
enum class Word : unsigned char { Read, Dead, Doubtful, LeftOut };
struct FrameWords {
  std::uintptr_t bottom;
  std::size_t count;
  Word* words;
  // Whether the stopped function's registers are dead; doubtful, with its
  // temporaries, where something may still use them.
  Word registers;
};

// Where a line stopped: its instruction, its frame pointer and stack pointer,
// the lowest word of its frame that the look reads, and the span of the
// program's own code that the line steps trap, outside which no caller's
// frame is sorted: the system's libraries keep no frame of the program's.
struct Stopped {
  std::uintptr_t instruction;
  std::uintptr_t frame_pointer;
  std::uintptr_t stack_pointer;
  std::uintptr_t bottom;
  std::uintptr_t code_start;
  std::uintptr_t code_end;
};

// Sorts the frames from the function stopped `at`; false where it was built
// with optimization, or where its frame is not known: then none of its words
// is dead, nor are its registers. The slots of the stopped function's
// variables out of scope are left to the caller to leave out.
bool sort_frame_words(const Stopped& at, FrameWords& frame) noexcept;

// Whoever finds the library's dead places: the tracing heap. `read` gives
// the bytes of the live block that starts at an address.
using DeadPlaceFinder = std::size_t (*)(std::uintptr_t stack_pointer, Reader read,
                                        Unoptimized unoptimized, DeadPlace* places,
                                        std::size_t most) noexcept;
void find_dead_places_with(DeadPlaceFinder finder) noexcept;

// The library's dead places at the line stopped with `stack_pointer`, but for
// those that a word of `roots` the program uses for sure points into, other
// than their container's own: an element being made there, as
// emplace_back() makes it, or destroyed, as pop_back() destroys it after the
// vector's end has moved back, is in use by its constructor or destructor.
// How many.
std::size_t library_dead_places(std::uintptr_t stack_pointer, const Root* roots, std::size_t count,
                                const DeadPlace*& dead) noexcept;

}  // namespace checking_allocator

#endif
