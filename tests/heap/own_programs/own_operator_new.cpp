// A program with an operator new and delete of its own, which count: the
// preloaded heap leaves them to it. The compiler calls the sized delete, which
// the program does not replace, and the standard library's would hand on to
// the program's.
#include <cstdio>
#include <cstdlib>
#include <new>

int allocations = 0;

void* operator new(std::size_t size) {
  ++allocations;
  void* memory = std::malloc(size);
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}

void operator delete(void* memory) noexcept { std::free(memory); }

int main() {
  int* numbers = new int[3]{1, 2, 3};
  long* one = new long(7);
  std::printf("%d allocations\n", allocations);
  delete one;
  delete[] numbers;
}
