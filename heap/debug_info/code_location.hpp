// Which line of the program's own code did it: the first frame of the call
// chain that is not the heap's, nor in the system's or the compiler's headers
// and libraries, found in the debug information by elfutils' libdw. Code of
// those headers inlined into the program counts as the line that called it.
#ifndef CHECKING_ALLOCATOR_CODE_LOCATION_HPP
#define CHECKING_ALLOCATOR_CODE_LOCATION_HPP

namespace checking_allocator {

// ", in Car::~Car() at car.hpp:42", with the path from the current directory
// where the file lies under it, else as the compiler recorded it; or "" where
// no frame is the program's own or the heap is built without libdw. The
// chain starts at `faulting` when the processor caught the fault, and at the
// caller otherwise. The text lives until the next call.
const char* code_location(const void* faulting) noexcept;

// The same for one instruction of the program's own code, without the chain.
const char* line_location(const void* instruction) noexcept;

// The same for a call chain kept from earlier: `count` return addresses, the
// innermost first.
const char* code_location_of_calls(void* const* returns, int count) noexcept;

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
// Whether `file`, as the debug information names it, is the program's own:
// not one of the heap's sources, nor a header or a library of the system or
// the compiler (under /usr/include and /usr/lib), whose code the program's
// lines only call, even where it was inlined into them.
bool the_programs_own(const char* file) noexcept;
#endif

// Loads what code_location() needs, so that a fault later need not.
void prepare_code_location() noexcept;

}  // namespace checking_allocator

#endif
