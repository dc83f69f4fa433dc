// The names of what holds a pointer outside the heap, as the symbol tables
// tell them: the function whose frame holds it, or the variable in static
// storage. The drawing names its holders by them, and so does the report of
// what is still held at exit.
#ifndef CHECKING_ALLOCATOR_NAMES_HPP
#define CHECKING_ALLOCATOR_NAMES_HPP

namespace checking_allocator {

// "Car::Car(int)" for an instruction of that function, or "?" where nothing
// names it. The text lives until the next call.
const char* function_name_at(const void* instruction) noexcept;

// "car" for an address inside that variable, or "" where nothing names it.
// The text lives until the next call.
const char* variable_name_at(const void* address) noexcept;

}  // namespace checking_allocator

#endif
