// A program that makes blocks and starts a shell, which the preloaded heap
// reaches too, but where no block is made.
#include <cstdlib>

int main() {
  int* wheels = new int(6);
  long* doors = new long(4);
  const int status = std::system("echo the shell ran");
  delete doors;
  delete wheels;
  return status;
}
