// What the tests that the lessons share need to see of a car: its wheels, and
// the block that holds their pointers. Each lesson keeps them its own way.
#ifndef CAR_PARTS_HPP
#define CAR_PARTS_HPP

#include <cstddef>

#include "car.hpp"

#if defined(MODERN_LESSON) || defined(SHARED_LESSON)
inline int wheel_count(const Car& car) { return static_cast<int>(car.wheels.size()); }
inline const Wheel* wheel(const Car& car, int i) {
  return car.wheels[static_cast<std::size_t>(i)].get();
}
inline const void* wheel_pointers(const Car& car) { return car.wheels.data(); }
#else
inline int wheel_count(const Car& car) { return car.wheelCount; }
inline const Wheel* wheel(const Car& car, int i) { return car.wheel_pointer_array[i]; }
inline const void* wheel_pointers(const Car& car) { return car.wheel_pointer_array; }
#endif

#endif
