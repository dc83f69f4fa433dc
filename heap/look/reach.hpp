// The search behind the record of holders.hpp: from the roots, through the
// words of the live blocks, every block that the program can still reach
// (reach.cpp); and what the look tells that record (holders.cpp).
#ifndef CHECKING_ALLOCATOR_REACH_HPP
#define CHECKING_ALLOCATOR_REACH_HPP

#include <cstddef>
#include <cstdint>

#include "debug_info/dead_places.hpp"
#include "holders.hpp"
#include "roots.hpp"

namespace checking_allocator {

// Reaches every live block it can from the roots and from `seed`, a block held
// besides them (0 for none), as if `left_out` were released already (0 for
// none). Returns the mark of this search, or 0 where memory ran out. With
// `record`, its holds become the last look's.
std::uint32_t reach(const Root* roots, std::size_t count, std::uint32_t seed,
                    std::uint32_t left_out, bool record) noexcept;

// The search of a look at a line step, as reach() makes it with nothing
// seeded nor left out; where the drawing keeps the holds of line steps
// (keep_line_holds() in holders.hpp), it records them apart from the last
// call's, for take_line_holds(). It reads the roots the program uses for
// sure first, with all they reach but the `dead` places, the words of blocks
// that the program can no longer use; then the roots it may use, and what
// only they reach; then the roots it no longer uses and the dead places, and
// what only they reach. how_reached() tells which reached a block first.
// What the search reaches, and what holds each block, is the same as where
// every word counts alike.
std::uint32_t reach_at_a_line(const Root* roots, std::size_t count, const DeadPlace* dead,
                              std::size_t dead_count) noexcept;
enum class Reached : unsigned char { Not, Surely, Perhaps, OnlyFromDeadWords };
Reached how_reached(std::uint32_t number, std::uint32_t mark) noexcept;

bool reached(std::uint32_t number, std::uint32_t mark) noexcept;

// Whether a word of live block `number` holds another live block or a chunk
// from malloc, as the last search found them; right after a search. One that
// holds none leaves nothing unreachable as it goes: what a search reaches
// without it is what the last reached, but for itself.
bool holds_another(std::uint32_t number) noexcept;

// A search as reach() makes it with nothing left out, which keeps for each
// block reached the address of the word of static (or, with its lowest bit
// set, thread-local) storage that the chain of pointers to it starts from;
// origin_of() gives it.
std::uint32_t reach_with_origins(const Root* roots, std::size_t count) noexcept;
std::uintptr_t origin_of(std::uint32_t number) noexcept;

// A search that records begins the last look's holds afresh, or the last
// line step's, and keeps each it finds; false where memory ran out. One cut
// short by memory leaves that look with no holds. Whether a line step's
// search records is the drawing's to ask (keep_line_holds() in holders.hpp).
void begin_holds(bool at_a_line) noexcept;
bool keep_hold(const Hold& hold) noexcept;
void holds_cut_short(bool at_a_line) noexcept;
bool line_holds_kept() noexcept;

// Records that this call made no look.
void no_look() noexcept;

// Records block `number` as lost in the `loss`-th call that found losses,
// counting from 1; loss_of() is that count, or 0 for a block never lost.
void find_lost(std::uint32_t number, std::uint32_t loss) noexcept;
std::uint32_t loss_of(std::uint32_t number) noexcept;

}  // namespace checking_allocator

#endif
