// The traced heap's look at every call into it: which live blocks the program
// can no longer reach, said in one line for each call that finds some, with
// the word "lost", the call and its line of code; a loss that a loop repeats
// once for all its turns (repeats.hpp). What was unreachable when
// the call began was lost before it; what a release leaves unreachable was
// lost by it. At exit only static and thread-local storage hold blocks. The
// traced heap also looks at each line of the program's own code, where
// steps.hpp says.
//
// Cost: a look reads everything the program holds. For the first 20,000
// calls, while at most 1000 blocks live, every call is looked at, and every
// step through a line (steps.hpp) among them: the same calls in every run, on
// any machine, however slow, which every lesson and test keeps within but
// those whose many calls come from other threads, where no look is made.
// Past either bound the heap looks only once the time since its last look is
// `waits_per_look` times what that look took, so at every call still where
// the program's own time between its calls is long, and otherwise less
// often; a loss found then is said with the window it lies in, "between the
// new of 24 bytes in f() at a.cpp:20 and the delete of #11 in g() at
// a.cpp:26". While other threads run, what a look from main finds unreachable
// is only suspected, and called lost once main is alone again, or at exit;
// so is what a step right after a call finds, until a look that reads every
// register (steps.hpp).
#ifndef CHECKING_ALLOCATOR_LOSSES_HPP
#define CHECKING_ALLOCATOR_LOSSES_HPP

#include <cstddef>
#include <cstdint>

#include "debug_info/dead_places.hpp"
#include "guard/blocks.hpp"
#include "roots.hpp"
#include "settings.hpp"

namespace checking_allocator {

constexpr std::size_t most_live_looked_at_every_call = 1000;
constexpr std::int64_t waits_per_look = 4;

// With `count_looks`, look_at_exit() says how many calls were looked at.
// `first_calls` takes the place of first_calls_looked_at (settings.hpp).
void prepare_looking(bool count_looks, long first_calls) noexcept;

// As an allocation of `size` bytes begins, failed ones too.
// `live` is the number of blocks live as the call begins.
void look_at_new(std::size_t size, Form form, std::size_t live) noexcept;

// As the release of live block `number` begins; what the release leaves
// unreachable is said by say_what_the_release_lost() once it is done, and so
// is that the block had been called lost, where it was: the program held it
// where no look reads, as in a pipe or in the kernel's record of an epoll.
void look_at_delete(std::uint32_t number, Form form, std::size_t live) noexcept;
void say_what_the_release_lost() noexcept;

void look_at_null_delete(Form form, std::size_t live) noexcept;

// Whether a look is due, with `live` blocks live: at every one of the first
// calls while few live, then as often as keeps the looks within their share
// of the time.
bool look_is_due(std::size_t live) noexcept;

// Whether every call is looked at for now: one of the first calls, with
// `live` blocks live, at most the bound.
bool looks_at_every_call(std::size_t live) noexcept;

// At a step through the program's lines (steps.hpp), from `roots`, where a
// look is due; a loss is named by `line`, an instruction of the line that ran
// before. The last `unsure` roots are registers that may hold a pointer or
// may hold what a call left there, as right after a call, which may have
// returned a pointer. A block that only they may hold is only suspected: the
// first later look that finds nothing holds it calls it lost, at `line`, and a
// suspicion still open at exit was lost at exit.
//
// The roots marked dead, and the `dead` places, are words the program can no
// longer use (reach_at_a_line() in reach.hpp): a block that only they hold is
// still held, but once a look finds it lost, whenever that is, its loss is
// named by the line before the first line step since which only they held it.
void look_at_line(const Root* roots, std::size_t count, std::size_t unsure, const void* line,
                  std::size_t live, const DeadPlace* dead, std::size_t dead_count) noexcept;

// Forgets which blocks only dead places held, as the steps stop or pause: a
// line they did not see may have made a block held again.
void forget_dead_places() noexcept;

// At exit, with main gone.
void look_at_exit() noexcept;

// What holds a live block once look_at_exit() has looked: nothing, so that it
// is lost; the program's own static or thread-local storage, from the word at
// origin_of() in reach.hpp; or only the storage of the system's libraries,
// such as the standard library's streams and locales.
enum class HeldAtExit : unsigned char { Not, ByTheProgram, ByTheSystem };
HeldAtExit what_holds_at_exit(std::uint32_t number) noexcept;

// "; it was lost before the delete of #1 in main() at main.cpp:14" for a
// block found lost, or "".
const char* when_lost(std::uint32_t number) noexcept;

// For a block whose loss a loop repeated, said in one line with the others
// (repeats.hpp), that loss, counting from 1, the same for all of them;
// otherwise 0.
std::uint32_t repeated_loss_of(std::uint32_t number) noexcept;

}  // namespace checking_allocator

#endif
