// Linking the files of heap/ into a program replaces the global operator new
// and delete, in every form (array, nothrow, aligned), with a debug heap: it
// numbers every block in the order it was made (#1, #2, ...), across all
// threads, stops a wrong use of one with a line that says what happened to
// which block and which line of the program did it, counts, and can be told
// to fail. Every call holds one lock (system/lock.hpp), so any number of threads may
// use it at once; where memory runs out, the new-handler runs first, as the
// standard asks.
//
// A block ends against a page with no access, and a released block is held
// back with no access at all, so that a read or a write past its end or after
// its release faults at the very instruction (guard/pages.hpp has the bounds; past
// them a block gets guard bytes only). Every byte the heap owns besides holds
// a pattern (guard/patterns.hpp), so that a write before the start or just past the
// end is found when the block is released or at exit, and a pointer read from
// those bytes is traced back to its block when it is released. Each release is
// checked: a block already released, one from another form (delete for
// new[], delete[] for new, delete for aligned new and the other way round),
// free(), realloc() or reallocarray() of any, an address never handed out.
//
// Built as a shared library and preloaded, it does the same for any program,
// and leaves alone what is not its own (system/next_in_line.hpp).
//
// Built with CHECKING_ALLOCATOR_TRACE defined, it also writes a line on stderr
// for every allocation and release as it happens, one for each call that finds
// blocks the program can no longer reach (losses.hpp), and at exit one line for
// each block still held, or one that says every block was released.
//
// A program on the allocator reads its settings at start-up, as
// CAR_AND_WHEELS_FAIL_ALLOCATION=n, which makes the n-th allocation throw
// std::bad_alloc: settings.hpp has the table of them all, with their defaults
// and bounds, and heap/README.md shows it.
#ifndef CHECKING_ALLOCATOR_HPP
#define CHECKING_ALLOCATOR_HPP

#include <vector>

namespace checking_allocator {

// The n-th allocation from now on throws std::bad_alloc; 0 lets all succeed.
void fail_allocation(long n);

// Puts each block made from now on at the start of its pages, or at the end.
void put_blocks_at_start(bool at_start);

long allocations();       // made since the program started
long live_allocations();  // made and not yet released

// The number of the block that starts at `address`, or 0 where none does.
long block_number(const void* address);

// Whether the block that starts at `address` ends against a page with no access.
bool against_a_page(const void* address);

// Collects the numbers of the blocks released in between, in order, up to a
// fixed count.
void start_recording_releases();
std::vector<long> stop_recording_releases();

}  // namespace checking_allocator

#endif
