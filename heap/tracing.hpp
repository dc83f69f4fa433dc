// What the tracing heap does beyond what the quiet one does, in one seam: the
// coordinator (checking_allocator.cpp) tells it what happened, new, delete
// and exit, as report.hpp tells its listener each line and look/steps.hpp
// each step. The tracing heap says a line for every call and tells the look
// (look/) and the drawing (drawing/); the quiet heap has none of these, so
// that it links neither the drawing nor the look's calls.
#ifndef CHECKING_ALLOCATOR_TRACING_HPP
#define CHECKING_ALLOCATOR_TRACING_HPP

#include <cstddef>
#include <cstdint>

#include "guard/blocks.hpp"
#include "settings.hpp"

namespace checking_allocator {

// Each is null in the quiet heap. All but out_of_memory are called under
// the lock; `live` is the number of blocks live as the call begins.
struct Tracing {
  // At start-up, before the fault handler is installed: the look, as the
  // settings ask.
  void (*prepare)(const Settings& settings) noexcept;
  // At start-up, once the fault handler has its stack: the drawing and the
  // steps through the program's lines, as the settings ask.
  void (*start)(const Settings& settings) noexcept;
  // As an allocation of `size` bytes begins, failed ones too, and once it has
  // made its block.
  void (*new_begins)(std::size_t size, Form form, std::size_t live) noexcept;
  void (*made)(const Block& made) noexcept;
  // Memory has run out for an allocation, and no new-handler is left.
  void (*out_of_memory)(std::size_t size, Form form) noexcept;
  // As the release of live block `number` begins, once it is checked, and
  // once it is released; a release of null only begins.
  void (*delete_begins)(std::uint32_t number, Form form, std::size_t live) noexcept;
  void (*null_delete)(Form form, std::size_t live) noexcept;
  void (*released)(const Block& released) noexcept;
  // Whether free() of `memory` gave back a chunk recorded from malloc().
  bool (*free_a_chunk)(void* memory) noexcept;
  // At exit, once the guards of the blocks still live are checked: `oldest`
  // is the oldest of them, or 0. Preloaded, a process that made no block
  // says nothing.
  void (*at_exit)(std::uint32_t oldest, bool preloaded) noexcept;
  // The look reads the registers at the next step: the heap clears those a
  // call may leave changed as it returns (look/steps.hpp).
  bool forgets_scratch_registers;
};

// The tracing heap's, in tracing.cpp, which only the tracing heap links.
extern const Tracing tracing_heap;

}  // namespace checking_allocator

#endif
