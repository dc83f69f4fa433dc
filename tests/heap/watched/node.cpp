#include "node.hpp"

Node* push(Node* head, int value) { return new Node{value, head}; }

void cut_after_first(Node* head) {
  head->next = nullptr;  // line: list-cut
}  // line: cut-returns
