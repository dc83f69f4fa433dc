// A program of a learner's own on the traced heap, which ends as its argument
// says, for the tests of the drawing of its run.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <utility>

namespace {

struct Node {
  Node* next;
};

// Held in static storage, so that its arrows come from a variable's name.
Node* list = nullptr;

}  // namespace

int main(int argc, char** argv) {
  const char* end = argc > 1 ? argv[1] : "";
  // Blocks to draw, whose values nothing reads.
  // cppcheck-suppress unusedAllocatedMemory
  int* first = new int(1);
  // cppcheck-suppress unusedAllocatedMemory
  int* second = new int(2);
  std::cout << "two blocks made" << std::endl;
  if (std::strcmp(end, "fault") == 0) {
    delete first;
    // cppcheck-suppress doubleFree
    delete first;  // NOLINT(clang-analyzer-cplusplus.NewDelete): the fault drawn
    // cppcheck-suppress memleak ; the heap has stopped the run by now
    return 1;
  }
  if (std::strcmp(end, "stdio") == 0) {
    // What a C program prints, through the C library's own functions.
    static_cast<void>(std::printf("printf: %d wheels\n", 6));
    static_cast<void>(std::puts("puts"));
    static_cast<void>(std::fputs("fputs\n", stdout));
    static_cast<void>(std::putchar('c'));
    static_cast<void>(std::putc('\n', stdout));
    static_cast<void>(std::fprintf(stderr, "fprintf to stderr\n"));
  } else if (std::strcmp(end, "signal") == 0) {
    static_cast<void>(std::raise(SIGTERM));
  } else if (std::strcmp(end, "terminate") == 0) {
    std::terminate();
  } else if (std::strcmp(end, "_exit") == 0) {
    _exit(3);
  } else if (std::strcmp(end, "many") == 0) {
    for (int i = 0; i < 6000; ++i) {
      delete new char('x');
    }
  } else if (std::strcmp(end, "list") == 0) {
    for (int i = 0; i < 1000; ++i) {
      list = new Node{list};
    }
    std::cout << "a list of 1000 nodes" << std::endl;
    while (list != nullptr) {
      delete std::exchange(list, list->next);
    }
  }
  delete second;
  delete first;
  return 0;
}
