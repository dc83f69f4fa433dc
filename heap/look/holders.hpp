// Who holds each live block: the pointers to it that the traced heap finds in
// the program's memory as each call into the heap begins, and at exit. A word
// holds a block when its value lies anywhere from the block's start to one
// past its end. A block that nothing reachable holds is lost, and stays lost.
//
// The traced run names the moment each block is lost; a drawing of the run
// reads the same record to draw its arrows.
#ifndef CHECKING_ALLOCATOR_HOLDERS_HPP
#define CHECKING_ALLOCATOR_HOLDERS_HPP

#include <cstddef>
#include <cstdint>

namespace checking_allocator {

// Where a pointer to a block is stored. Exception: in an exception object
// that the C++ runtime keeps outside the heap while it is thrown or caught.
// Mapping: in memory the program mapped for itself with mmap().
enum class Holder : unsigned char { Block, Stack, Static, ThreadLocal, Exception, Mapping };

struct Hold {
  std::uint32_t held;  // the block it points into
  Holder holder;
  std::uint32_t block;   // for Holder::Block: the block the pointer is stored in
  std::size_t offset;    // for Holder::Block: where in that block
  const void* place;     // the address of the word that holds the pointer; null
                         // for a register of the function named in `function`
  const void* function;  // for Holder::Stack: an instruction of the function
                         // whose frame holds the word; otherwise null
};

// The holds the last look found, only those reachable from the roots, in no
// particular order. They stay as they are until the next look.
const Hold* holds(std::size_t& count) noexcept;

// Whether the last look was made: the heap does not look while other threads
// run, nor while the live blocks add up to more than its bound.
bool looked() noexcept;

// From now on, the look at each line step records its holds too, apart
// from the last call's, which holds() keeps giving: the drawing of the run
// draws each line step as it was.
void keep_line_holds() noexcept;

// The holds the look at the last line step found, once: null where that
// step made no look, or they were taken already.
const Hold* take_line_holds(std::size_t& count) noexcept;

// Whether block `number` has been found lost.
bool lost(std::uint32_t number) noexcept;

}  // namespace checking_allocator

#endif
