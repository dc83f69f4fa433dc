// The tracing heap's last lines, for the blocks still live at exit: a block
// that nothing holds was never released; one that the program's own static
// or thread-local storage holds is named with what holds it; those that only
// the system's libraries hold are counted in one line, as the standard
// library's streams and locales keep theirs for good.
#ifndef CHECKING_ALLOCATOR_STILL_HELD_HPP
#define CHECKING_ALLOCATOR_STILL_HELD_HPP

#include <cstdint>

namespace checking_allocator {

// From `oldest`, the oldest block live at exit, after look_at_exit().
void say_what_is_left(std::uint32_t oldest) noexcept;

}  // namespace checking_allocator

#endif
