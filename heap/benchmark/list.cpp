// The benchmark's program: makes a singly linked list of as many nodes as its
// argument says, each with a new of its own, walks it once, and releases it,
// as a learner's first list would. It prints the sum of the values, so that
// the walk is not left out.
#include <cstdio>
#include <cstdlib>

struct Node {
  long value;
  Node* next;
};

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "list: usage: list NODES\n");
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  Node* head = nullptr;
  for (long i = 0; i < count; ++i) {
    head = new Node{i, head};
  }
  long sum = 0;
  for (const Node* node = head; node != nullptr; node = node->next) {
    sum += node->value;
  }
  while (head != nullptr) {
    Node* next = head->next;
    delete head;
    head = next;
  }
  std::printf("%ld\n", sum);
}
