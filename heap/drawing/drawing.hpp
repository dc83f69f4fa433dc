// The drawing of the run: with CAR_AND_WHEELS_DRAWING naming a file, the
// traced heap also writes one self-contained HTML page that steps through the
// run, each block a box and each pointer the heap finds an arrow. The page is
// written as the run goes, a small element for each step, so a run that ends
// at a fault, a signal, std::terminate or _exit still leaves a page up to its
// last step.
#ifndef CHECKING_ALLOCATOR_DRAWING_HPP
#define CHECKING_ALLOCATOR_DRAWING_HPP

#include <cstddef>
#include <cstdint>

#include "guard/blocks.hpp"

namespace checking_allocator {

// Opens the file `name`, where not null, and writes the page's head: its
// styles, its viewer and the layout library. A file that cannot be written is
// named in one line, and the run goes on without a drawing. The page keeps at
// most `steps` steps, and as many line steps (settings.hpp).
void start_drawing(const char* name, std::uint32_t steps) noexcept;

// A step begins: the one before it ends as the last look found the blocks.
void drawing_made(const Block& made) noexcept;
void drawing_released(const Block& released) noexcept;

// The program has returned: the last step ends as the look at exit found it.
void drawing_at_exit() noexcept;

enum class Stream : unsigned char { Out, Err };

// What the program writes on standard output or standard error.
void drawing_printed(Stream stream, const char* text, std::size_t size) noexcept;

}  // namespace checking_allocator

#endif
