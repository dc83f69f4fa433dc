// A loss that a loop repeats, said once with its count. A loss is held back
// while the calls into the heap that follow it are those that came before
// it, in the same order, as the turns of a loop make them; a loss lost at the
// same "when", of blocks of the same form and size, that comes after as many
// calls as the turn has, joins it. The run ends at the first call that breaks
// the turn, at any other loss, at any other line the heap says, and at exit,
// and its line is said then, before theirs:
//
//   heap: #2 to #5 (4 blocks) were lost at the line in main() at loop.cpp:4, new of 28 bytes each
//
// A run of one loss is said as it was found, in the same words.
#ifndef CHECKING_ALLOCATOR_REPEATS_HPP
#define CHECKING_ALLOCATOR_REPEATS_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "guard/blocks.hpp"

namespace checking_allocator {

// A call into the heap as a loop's turns repeat it: what it is, and where
// the program made it, the innermost return addresses of the program's own
// frames (none where the call was not looked at). Not the block it releases,
// which is another in every turn.
struct CallMade {
  enum class Kind : unsigned char { New, Delete, NullDelete };
  Kind kind;
  Form form;
  std::size_t size;  // of a new
  std::array<void*, 4> place;
};

// As the look at a call ends, before the call's own line: where the call
// breaks the turn of the loss held, that loss is said now.
void count_call(const CallMade& call) noexcept;

// The loss, counting from 1, that the run held stands for, where a loss of
// blocks each of `size` bytes from `form`, lost `when`, would join it now;
// otherwise 0.
std::uint32_t loss_joined(const char* when, Form form, std::size_t size) noexcept;

struct FoundLoss {
  const char* line;  // as said alone: "heap: #1 and #2 were lost ...\n"
  const char* when;
  std::uint32_t loss;  // the run's, where loss_joined() gave it
  Form form;           // of the first block
  std::size_t size;    // of the first block
  bool alike;          // whether every block has that form and size
  std::uint32_t count;
  std::uint32_t lowest;
  std::uint32_t highest;
};

// A loss found: joins the run held, where its loss is the run's; otherwise
// the run held is said, and this loss is held as a new one, or said at once
// where it cannot repeat: where its blocks differ in form or size, or where
// it names a block released ("before the delete of #2 ...").
void hold_loss(const FoundLoss& found) noexcept;

// Says the run held, if any.
void say_held_losses() noexcept;

// The blocks of a run, by their lowest number: "#2 to #5 (4 blocks)", or,
// where other blocks lie between them, "#2 and 3 more (4 blocks)".
const char* blocks_of_a_run(std::uint32_t lowest, std::uint32_t highest,
                            std::uint32_t count) noexcept;

}  // namespace checking_allocator

#endif
