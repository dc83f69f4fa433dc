// A program of a learner's own in two files, list.cpp and node.cpp, which
// the tests of heap/watch build and run as a learner would: a list as long
// as its argument says, printed, then cut after its first node.
#include <cstdlib>
#include <iostream>

#include "node.hpp"

int main(int argc, char** argv) {
  const int length = argc > 1 ? std::atoi(argv[1]) : 3;
  Node* head = nullptr;
  for (int i = 1; i <= length; ++i) {
    head = push(head, i);
  }
  for (const Node* n = head; n != nullptr; n = n->next) {
    std::cout << n->value << '\n';
  }
  cut_after_first(head);
  delete head;
}
