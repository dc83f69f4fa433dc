// Builds one car with six wheels on the heap and takes it apart again;
// the classes in car.hpp announce every step on standard output.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

#include "car.hpp"

int main() {
  try {
    std::cout << "Car and Wheels: Vornalith \n";
    Car* car_ptr = new Car(6);
    delete car_ptr;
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
