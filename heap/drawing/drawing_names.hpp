// The names the drawing gives to what holds a pointer outside the heap: the
// function whose frame holds it, or the variable in static storage, as the
// debug information tells them.
#ifndef CHECKING_ALLOCATOR_DRAWING_NAMES_HPP
#define CHECKING_ALLOCATOR_DRAWING_NAMES_HPP

namespace checking_allocator {

// "Car::Car(int)" for an instruction of that function, or "?" where nothing
// names it. The text lives until the next call.
const char* function_at(const void* instruction) noexcept;

// "car" for an address inside that variable, or "" where nothing names it.
// The text lives until the next call.
const char* variable_at(const void* address) noexcept;

}  // namespace checking_allocator

#endif
