// The same car, its wheels shared: each wheel is held by a shared_ptr and
// knows its car through a weak_ptr, which lets it ask for the car without
// keeping it alive.
#ifndef SHARED_CAR_HPP
#define SHARED_CAR_HPP

#include <cstddef>
#include <iostream>
#include <memory>
#include <vector>

class Car;

class Wheel {
public:
  std::weak_ptr<Car> car;  // empty until the car has an owner to point back to

  Wheel() { std::cout << "   wheel constructor called" << std::endl; }
  ~Wheel() { std::cout << "   ~Wheel destructor called" << std::endl; }
};

class Car {
public:
  std::vector<std::shared_ptr<Wheel>> wheels;

  explicit Car(int wc) {
    std::cout << "car constructor is here!" << std::endl;
    // One allocation for all the pointers, made before any wheel, as in the
    // other two lessons.
    wheels.reserve(static_cast<std::size_t>(wc));
    for (int i = 0; i < wc; ++i) {
      wheels.push_back(std::make_shared<Wheel>());
    }
  }

  // Only the line: the vector and its shared_ptrs release the wheels after it.
  ~Car() { std::cout << "~car destructor is here!" << std::endl; }
};

#endif
