// A program of a learner's own that loses its one block at a line: the
// function that forgets the only pointer to it. Built with clang++ -g but
// without -gdwarf-aranges, the line has no place that the heap can find.
#include <cstdio>

int* wheel = nullptr;

void forget_the_wheel() { wheel = nullptr; }  // line: forgotten

int main() {
  wheel = new int(4);
  forget_the_wheel();
  std::puts("the wheel is forgotten");
}
