// A program of a learner's own, outside the project: a reference to a vector
// that is deleted before the reference is read. Built with g++ -g, at any
// level of optimization, and run on the preloaded heap, the read is named at
// its line here, not in the standard library's headers that do the reading.
#include <cstdio>
#include <numeric>
#include <vector>

std::vector<int>* make_numbers() { return new std::vector<int>{1, 2, 3}; }

int main() {
  std::vector<int>* numbers = make_numbers();
  const std::vector<int>& kept = *numbers;
  delete numbers;
  std::printf("%d\n", std::accumulate(kept.begin(), kept.end(), 0));
}
