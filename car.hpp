// A car that owns its wheels through raw pointers, and says so at every step.
#ifndef CAR_HPP
#define CAR_HPP

#include <iostream>

class Wheel {
public:
  Wheel() { std::cout << "   wheel constructor called" << std::endl; }
  ~Wheel() { std::cout << "   ~Wheel destructor called" << std::endl; }
};

class Car {
public:
  int wheelCount = 0;
  Wheel** wheel_pointer_array;

  explicit Car(int wc) {
    std::cout << "car constructor is here!" << std::endl;
    wheelCount = wc;
    wheel_pointer_array = new Wheel*[wc];
    for (int i = 0; i < wc; ++i) {
      try {
        wheel_pointer_array[i] = new Wheel;
      } catch (...) {
        // A car whose constructor fails never gets its destructor run, so
        // what was obtained so far is given back here.
        for (int j = 0; j < i; ++j) {
          delete wheel_pointer_array[j];
        }
        delete[] wheel_pointer_array;
        throw;
      }
    }
  }

  ~Car() {
    std::cout << "~car destructor is here!" << std::endl;
    // Counting up releases the wheels in the order they were made; C++ only
    // reverses that order for members and array elements, which these are not.
    // Deleting a null element does nothing, so such an element is skipped.
    for (int i = 0; i < wheelCount; ++i) {
      delete wheel_pointer_array[i];
    }
    delete[] wheel_pointer_array;
    wheel_pointer_array = nullptr;
  }

  // A copy would hold the same wheels, and both cars would release them.
  Car(const Car&) = delete;
  Car& operator=(const Car&) = delete;
};

#endif
