// Linking failing_allocator.cpp into a test executable replaces the global
// operator new and delete with ones that count, and that can be told to fail.
#ifndef FAILING_ALLOCATOR_HPP
#define FAILING_ALLOCATOR_HPP

#include <vector>

namespace failing_allocator {

// The n-th allocation from now on throws std::bad_alloc; 0 lets all succeed.
// A program linked with the allocator is set up this way at start-up when
// CAR_AND_WHEELS_FAIL_ALLOCATION holds n.
void fail_allocation(long n);

long allocations();       // made since the program started
long live_allocations();  // made and not yet released

// Collects the addresses released in between, in order, up to a fixed number.
void start_recording_releases();
std::vector<void*> stop_recording_releases();

}  // namespace failing_allocator

#endif
