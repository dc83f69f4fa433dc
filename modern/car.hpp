// The same car, owning its wheels through the standard library: a vector of
// unique_ptrs gives everything back by itself, so the car writes no release.
#ifndef MODERN_CAR_HPP
#define MODERN_CAR_HPP

#include <cstddef>
#include <iostream>
#include <memory>
#include <vector>

class Wheel {
public:
  Wheel() { std::cout << "   wheel constructor called" << std::endl; }
  ~Wheel() { std::cout << "   ~Wheel destructor called" << std::endl; }
};

class Car {
public:
  std::vector<std::unique_ptr<Wheel>> wheels;

  explicit Car(int wc) {
    std::cout << "car constructor is here!" << std::endl;
    // One allocation for all the pointers, made before any wheel, as in the
    // first lesson; without it the vector would grow as it is filled.
    wheels.reserve(static_cast<std::size_t>(wc));
    for (int i = 0; i < wc; ++i) {
      wheels.push_back(std::make_unique<Wheel>());
    }
  }

  // Only the line: the vector and its unique_ptrs release the wheels after it.
  ~Car() { std::cout << "~car destructor is here!" << std::endl; }
};

#endif
