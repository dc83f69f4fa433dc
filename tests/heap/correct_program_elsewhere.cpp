// The other half of correct_program.cpp, built apart from it.
#include "correct_program_elsewhere.hpp"

#include <cstdio>

namespace elsewhere {

void sink(void* holder) {
  // The cast holds only if `holder` is the address of an int* variable, not of the int.
  int* const value = *static_cast<int**>(holder);
  std::printf("%d\n", *value);
  delete value;
}

int* make(int value) { return new int(value); }

void use(const int* value) {
  std::printf("%d\n", *value);
  delete value;
}

int* next() {
  // Never reset, so once three are handed out a later loop in the same process gets nullptr at
  // once.
  static int handed_out = 0;
  if (handed_out == 3) {
    return nullptr;
  }
  ++handed_out;
  return new int(handed_out);
}

bool yes() { return true; }

void print(int value) { std::printf("%d\n", value); }

}  // namespace elsewhere
