// Which line of the program's own code did it: the first frame of the call
// chain whose source lies in the project, not in the heap, the C library or
// the standard library, found in the debug information by elfutils' libdwfl.
#ifndef CHECKING_ALLOCATOR_CODE_LOCATION_HPP
#define CHECKING_ALLOCATOR_CODE_LOCATION_HPP

namespace checking_allocator {

// ", in Car::~Car() at car.hpp:42", with the path from the project's root, or
// "" where no frame is the project's or the heap is built without libdw. The
// chain starts at `faulting` when the processor caught the fault, and at the
// caller otherwise. The text lives until the next call.
const char* code_location(const void* faulting) noexcept;

// Loads what code_location() needs, so that a fault later need not.
void prepare_code_location() noexcept;

}  // namespace checking_allocator

#endif
