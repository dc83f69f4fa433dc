// Compiles as it is. With COPY_CONSTRUCTION or COPY_ASSIGNMENT defined it copies a
// car, and then it must not compile, in either lesson: the first car's copies
// are deleted, and the second car's vector cannot copy its unique_ptrs.
#include "car.hpp"

int main() {
  Car car(1);
#if defined(COPY_CONSTRUCTION)
  Car copy = car;
#elif defined(COPY_ASSIGNMENT)
  Car other(1);
  other = car;
#endif
}
