// The traced heap's look at every call into it: which live blocks the program
// can no longer reach, said in one line for each call that finds some, with
// the word "lost", the call and its line of code. What was unreachable when
// the call began was lost before it; what a release leaves unreachable was
// lost by it. At exit only static and thread-local storage hold blocks. The
// traced heap also looks at each line of the program's own code, where
// steps.hpp says.
//
// Bounds: the heap looks while at most 16384 blocks live, adding up to at
// most 4 MiB, and while the program runs one thread; past these it says once
// that it does not look, and looks again once back within them.
#ifndef CHECKING_ALLOCATOR_LOSSES_HPP
#define CHECKING_ALLOCATOR_LOSSES_HPP

#include <cstddef>
#include <cstdint>

#include "blocks.hpp"
#include "roots.hpp"

namespace checking_allocator {

constexpr std::size_t most_live_to_look = 16384;
constexpr std::size_t most_live_bytes_to_look = std::size_t{4} << 20;

void prepare_looking() noexcept;

// As an allocation of `size` bytes begins, failed ones too.
void look_at_new(std::size_t size, Form form) noexcept;

// As the release of live block `number` begins; what the release leaves
// unreachable is said by say_what_the_release_lost() once it is done.
void look_at_delete(std::uint32_t number, Form form) noexcept;
void say_what_the_release_lost() noexcept;

void look_at_null_delete(Form form) noexcept;

// At a step through the program's lines (steps.hpp), from `roots`; a loss is
// named by `line`, an instruction of the line that ran before.
void look_at_line(const Root* roots, std::size_t count, const void* line) noexcept;

// At exit, with main gone.
void look_at_exit() noexcept;

// "; it was lost before the delete of #1 in main() at main.cpp:14" for a
// block found lost, or "".
const char* when_lost(std::uint32_t number) noexcept;

}  // namespace checking_allocator

#endif
