// The benchmark's second program: a std::map<int, std::string> of as many
// nodes as its argument says, each string too long to fit in the string itself,
// so that every node holds a block of its own as well. It is filled, walked once
// and cleared, and prints the sum of the string lengths, so that the walk is not
// left out.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "map: usage: map NODES\n");
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  std::map<int, std::string> map;
  for (long i = 0; i < count; ++i) {
    map.emplace(static_cast<int>(i), std::string(24, static_cast<char>('a' + i % 26)));
  }
  long sum = 0;
  for (const auto& [key, value] : map) {
    sum += static_cast<long>(value.size());
  }
  map.clear();
  std::printf("%ld\n", sum);
}
