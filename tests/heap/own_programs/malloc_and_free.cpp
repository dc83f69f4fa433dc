// Memory from malloc(), given back with free(), beside a block of the heap's:
// the heap's free() hands the memory on to the allocator loaded after it.
#include <cstdlib>

int main() {
  void* bytes = std::malloc(12345);
  std::free(bytes);
  int* number = new int(1);
  delete number;
}
