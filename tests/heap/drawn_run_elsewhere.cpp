// The run passes through this file's lines only: no step is made here, and
// the page still shows it, beside the file that makes the blocks.
#include "drawn_run_elsewhere.hpp"

int wheels_of(const int* cars) {
  const int wheels = *cars * 4;  // line: wheels-counted
  return wheels;
}
