// A list of nodes, made and cut in node.cpp.
#ifndef NODE_HPP
#define NODE_HPP

struct Node {
  int value;
  Node* next;
};

// A new node of `value` in front of `head`.
Node* push(Node* head, int value);

// Cuts the list after its first node, and so loses the rest.
void cut_after_first(Node* head);

#endif
