// Linking checking_allocator.cpp into a test executable replaces the global
// operator new and delete with ones that check every release, count, and can
// be told to fail.
//
// A release of a block that was never handed out, of one already released,
// or with the other form (delete for new[], delete[] for new) ends the process
// at once: one line on stderr that names the fault and the address, then
// abort. Every new block is filled with 0xA5 bytes, as a debug heap does, so
// a pointer that was never stored is never mistaken for null.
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

// Collects the addresses released in between, in order, up to a fixed number.
void start_recording_releases();
std::vector<void*> stop_recording_releases();

}  // namespace checking_allocator

#endif
