// Small programs on the traced heap, each losing blocks at one line, for the
// heap to name the line; the argument names the one to run. Built without
// optimization, so that each line keeps its own code.
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

namespace cases {

// The leaks are the point.
// NOLINTBEGIN(clang-analyzer-deadcode.DeadStores,clang-analyzer-cplusplus.NewDeleteLeaks)
void a_pointer_overwritten() {
  int* kept = new int(1);
  // cppcheck-suppress [memleak, unusedAllocatedMemory]
  kept = new int(2);
  delete kept;
}

struct Node {
  Node* next;
};

void a_list_cut() {
  Node* head = nullptr;
  for (int i = 0; i < 4; ++i) {
    head = new Node{head};
  }
  head->next->next = nullptr;
  while (head != nullptr) {
    Node* next = head->next;
    delete head;
    head = next;
  }
}

struct Part {
  std::shared_ptr<Part> other;
};

void make_a_cycle() {
  auto one = std::make_shared<Part>();
  auto two = std::make_shared<Part>();
  one->other = two;
  two->other = one;
}

void a_cycle_left_when_a_function_returns() {
  make_a_cycle();
  delete new int(0);
}

void leave_a_container() {
  auto* numbers = new std::vector<int>{1, 2, 3};
  numbers->push_back(4);
}  // cppcheck-suppress memleak

void a_container_left_when_a_function_returns() {
  leave_a_container();
  delete new int(0);
}
// The loop leaves its variable's slot holding the last node, which keeps it
// held, out of scope, until the function returns.
void a_stale_copy_makes_the_loss_later() {
  Node* head = nullptr;
  for (int i = 0; i < 3; ++i) {
    head = new Node{head};
  }
  for (Node* n = head; n->next != nullptr; n = n->next) {
  }
  head->next = nullptr;
  delete head;
}
// NOLINTEND(clang-analyzer-deadcode.DeadStores,clang-analyzer-cplusplus.NewDeleteLeaks)

void a_handler(int /*signal*/) {}

// From here on the heap looks only at its calls.
void a_program_that_handles_sigtrap() {
  static_cast<void>(std::signal(SIGTRAP, a_handler));
  a_list_cut();
}

void more_steps_than_the_bound() {
  volatile int sum = 0;
  for (int i = 0; i < 60000; ++i) {
    sum = sum + i;
  }
  a_list_cut();
}

// Only main's frame holds it, until main returns.
int* held_by_main_until_exit() { return new int(7); }

int* none(void (*run)()) {
  run();
  return nullptr;
}

struct Case {
  const char* name;
  int* (*run)();
};

const Case all[] = {
    {"a-pointer-overwritten", [] { return none(a_pointer_overwritten); }},
    {"a-list-cut", [] { return none(a_list_cut); }},
    {"a-cycle-left-when-a-function-returns",
     [] { return none(a_cycle_left_when_a_function_returns); }},
    {"a-container-left-when-a-function-returns",
     [] { return none(a_container_left_when_a_function_returns); }},
    {"a-stale-copy-makes-the-loss-later", [] { return none(a_stale_copy_makes_the_loss_later); }},
    {"held-by-main-until-exit", held_by_main_until_exit},
    {"a-program-that-handles-sigtrap", [] { return none(a_program_that_handles_sigtrap); }},
    {"more-steps-than-the-bound", [] { return none(more_steps_than_the_bound); }},
};

}  // namespace cases

int main(int argc, char** argv) {
  for (const cases::Case& c : cases::all) {
    if (argc == 2 && std::strcmp(argv[1], c.name) == 0) {
      const int* kept = c.run();
      static_cast<void>(kept);
      return 0;
    }
  }
  return 2;
}
