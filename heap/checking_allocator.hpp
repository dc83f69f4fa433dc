// Linking checking_allocator.cpp into a program replaces the global operator
// new and delete with a debug heap: it numbers every block in the order it was
// made (#1, #2, ...), checks every release, counts, and can be told to fail.
//
// Every block has 16 guard bytes on each side, and every byte the heap owns
// holds a pattern: 0xA5 in a new block, 0xDD in a released one, 0xFB before a
// block and 0xFD after it, with the block's number in bytes 4 to 6 of every 8.
// A released block is held back, so its address is not handed out again
// while it still shows its pattern.
//
// At each allocation and release the heap checks the guards of every block
// still held, and it checks the release itself. The first fault it finds ends
// the process: one line on stderr that says what happened to which block, then
// abort. It names a write past the end or before the start of a block; the
// release of a block already released, or with the other form (delete for
// new[], delete[] for new); and the release of a pointer read from a released
// block, from a guard, or from a new block before anything was stored there.
//
// Built with CHECKING_ALLOCATOR_TRACE defined, it also writes a line on stderr
// for every allocation and release as it happens, and at exit one line for
// each block still held, or one that says every block was released.
//
// A program linked with the allocator reads these at start-up, each holding n:
//   CAR_AND_WHEELS_FAIL_ALLOCATION  the n-th allocation throws std::bad_alloc
//   CAR_AND_WHEELS_ABORT_ALLOCATION the n-th allocation aborts the process
//   CAR_AND_WHEELS_ABORT_RELEASE    the n-th release aborts the process
#ifndef CHECKING_ALLOCATOR_HPP
#define CHECKING_ALLOCATOR_HPP

#include <vector>

namespace checking_allocator {

// The n-th allocation from now on throws std::bad_alloc; 0 lets all succeed.
void fail_allocation(long n);

long allocations();       // made since the program started
long live_allocations();  // made and not yet released

// The number of the block that starts at `address`, or 0 where none does.
long block_number(const void* address);

// Collects the numbers of the blocks released in between, in order, up to a
// fixed count.
void start_recording_releases();
std::vector<long> stop_recording_releases();

}  // namespace checking_allocator

#endif
