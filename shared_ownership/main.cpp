// Builds one car with six wheels, shared, and lets its last owner go; the
// classes in car.hpp announce every step on standard output.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

#include "car.hpp"

int main() {
  try {
    std::cout << "Car and Wheels: Vornalith \n";
    std::shared_ptr<Car> car_ptr = std::make_shared<Car>(6);
    // Only now does the car have an owner that its wheels can point back to.
    for (const std::shared_ptr<Wheel>& wheel : car_ptr->wheels) {
      wheel->car = car_ptr;
    }
    car_ptr.reset();
  } catch (const std::bad_alloc&) {
    std::cerr << "car_and_wheels: out of memory\n";
    return 1;
  }

  // Once a write fails the stream stops writing, so errno still tells why.
  if (!std::cout.flush()) {
    std::cerr << "car_and_wheels: write error";
    if (errno != 0) {
      std::cerr << ": " << std::strerror(errno);
    }
    std::cerr << '\n';
    return 1;
  }
  return 0;
}
