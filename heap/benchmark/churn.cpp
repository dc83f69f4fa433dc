// The benchmark's third program: as many new/delete pairs of 32 bytes as its
// argument says, one block alive at a time, as a loop that makes and drops a
// small object does. It prints the sum of what it stored, so that no pair is
// left out.
#include <cstdio>
#include <cstdlib>

struct Small {
  long values[4];
};

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "churn: usage: churn PAIRS\n");
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  long sum = 0;
  for (long i = 0; i < count; ++i) {
    // volatile keeps the compiler from taking the pair out at -O2.
    Small* volatile small = new Small{{i, 0, 0, 0}};
    sum += small->values[0];
    delete small;
  }
  std::printf("%ld\n", sum);
}
