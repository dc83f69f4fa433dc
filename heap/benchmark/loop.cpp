// A benchmark's program: a loop of as many turns as its argument says over
// one line, with a block live throughout, so that the traced heap looks at
// every step of it. It prints the sum, so that the loop is not left out.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "loop: usage: loop TURNS\n");
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  long* sum = new long(0);
  for (long i = 0; i < count; ++i) {
    *sum += i;
  }
  std::printf("%ld\n", *sum);
  delete sum;
}
