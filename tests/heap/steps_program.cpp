// Small programs on the traced heap, each losing blocks at one line, named by
// the argument; built without optimization, so each line keeps its own code.
#include <dlfcn.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "program_cases.hpp"

namespace cases {
// The leaks are the point.
// NOLINTBEGIN(clang-analyzer-deadcode.DeadStores,clang-analyzer-cplusplus.NewDeleteLeaks)
void a_pointer_overwritten() {
  int* kept = new int(1);
  // cppcheck-suppress [memleak, unusedAllocatedMemory]
  kept = new int(2);  // line: pointer-overwritten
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
  head->next->next = nullptr;  // line: list-cut
  while (head != nullptr) {    // line: after-the-cut
    Node* next = head->next;
    delete head;  // line: cut-list-delete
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
}  // line: cycle-left

void a_cycle_left_when_a_function_returns() {
  make_a_cycle();
  delete new int(0);
}

void leave_a_container() {
  auto* numbers = new std::vector<int>{1, 2, 3};
  numbers->push_back(4);
}  // cppcheck-suppress memleak // line: container-left

void a_container_left_when_a_function_returns() {
  leave_a_container();
  delete new int(0);
}
// The loop's variable, declared before it, stays in scope and keeps the last
// node, unused, until the function returns.
void a_stale_copy_makes_the_loss_later() {
  Node* head = new Node{new Node{nullptr}};
  Node* n = head;
  while (n->next != nullptr) {
    n = n->next;
  }
  head->next = nullptr;
  delete head;
  // A line for the heap to look at, with the loop's variable still there.
  delete new int(0);
}  // line: stale-copy-return

// Made apart: a new-expression's own function keeps what new returned in a
// register saved across calls, to release it should the constructor throw.
std::vector<int>* three_numbers() { return new std::vector<int>{1, 2, 3}; }

// A range-for's hidden variables, out of scope after it, still point at the
// vector and into its storage from their slots.
void a_range_for_leaves_its_iterators() {
  std::vector<int>* numbers = three_numbers();
  for (int& number : *numbers) {
    number = 0;  // cppcheck-suppress useStlAlgorithm ; the loop is the point
  }
  numbers = nullptr;  // line: iterators-dropped
  delete new int(0);
}

// A node made in every turn of a loop drops the one the turn before made, at
// the same line each time.
void a_loop_loses_a_node_each_turn() {
  Node* node = nullptr;
  for (int i = 0; i < 5; ++i) {
    node = new Node{nullptr};  // line: node-each-turn
  }
  delete node;
}

// Each turn also makes a node that it keeps, so the lost ones are every
// other block.
void a_loop_keeps_every_other_node() {
  Node* node = nullptr;
  Node* kept = nullptr;
  for (int i = 0; i < 5; ++i) {
    node = new Node{nullptr};  // line: node-every-other-turn
    kept = new Node{kept};
  }
  delete node;
  while (kept != nullptr) {
    Node* next = kept->next;
    delete kept;
    kept = next;
  }
}

// The first node has a second pointer, which the line after drops: it is
// lost there, and each one after at the line that makes the next.
void a_loop_whose_first_loss_is_found_apart() {
  Node* node = new Node{nullptr};
  Node* first = node;
  for (int i = 0; i < 5; ++i) {
    node = new Node{nullptr};                          // line: apart-new
    first = first == nullptr ? nullptr : first->next;  // line: first-dropped
  }
  delete node;
}
// NOLINTEND(clang-analyzer-deadcode.DeadStores,clang-analyzer-cplusplus.NewDeleteLeaks)

// A block made apart and kept in static storage, so that no frame of the
// cases below ever holds its address: each moves it out of there, into the
// one place it means to test, with instructions of its own.
int* parked = nullptr;

void park_a_block() { parked = new int(8); }

// The pointer goes from static storage to xmm7 and back, each time without a
// general register, and in between the registers that a call may change are
// cleared, rax among them, which park_a_block() left it in: at the step of
// the line that brings it back, only xmm7 holds it.
void a_pointer_only_in_a_vector_register() {
  park_a_block();
  asm volatile(
      "movq %0, %%xmm7\n\tmovq $0, %0\n\t"
      "xorl %%eax, %%eax\n\txorl %%ecx, %%ecx\n\txorl %%edx, %%edx\n\txorl %%esi, %%esi\n\t"
      "xorl %%edi, %%edi\n\txorl %%r8d, %%r8d\n\txorl %%r9d, %%r9d\n\txorl %%r10d, %%r10d\n\t"
      "xorl %%r11d, %%r11d"
      : "+m"(parked)
      :
      : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "xmm7");
  asm volatile("movq %%xmm7, %0" : "=m"(parked));
  delete parked;
}

// The same in the upper half of ymm7, which only AVX has, as code built with
// -mavx2 or -march=native copies four pointers at once there: at the step of
// the line that brings it back, only that half holds it.
void a_pointer_only_in_a_wide_vector_register() {
  park_a_block();
  if (__builtin_cpu_supports("avx")) {
    asm volatile(
        "vmovq %0, %%xmm6\n\tvinsertf128 $1, %%xmm6, %%ymm7, %%ymm7\n\t"
        "vpxor %%xmm6, %%xmm6, %%xmm6\n\tvpxor %%xmm5, %%xmm5, %%xmm5\n\tmovq $0, %0\n\t"
        "xorl %%eax, %%eax\n\txorl %%ecx, %%ecx\n\txorl %%edx, %%edx\n\txorl %%esi, %%esi\n\t"
        "xorl %%edi, %%edi\n\txorl %%r8d, %%r8d\n\txorl %%r9d, %%r9d\n\txorl %%r10d, %%r10d\n\t"
        "xorl %%r11d, %%r11d"
        : "+m"(parked)
        :
        : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "xmm5", "xmm6", "xmm7");
    asm volatile("vextractf128 $1, %%ymm7, %%xmm6\n\tvmovq %%xmm6, %0\n\tvzeroupper"
                 : "=m"(parked)
                 :
                 : "xmm6", "xmm7");
  }
  delete parked;
}

// A function that calls no other keeps its variable below the stack pointer,
// in the red zone: built without optimization, it moves the stack pointer
// for no frame. The pointer's copy in static storage and in the registers
// goes, as above, and at the step of the line that puts it back, only the
// red zone holds it.
void keep_a_block_in_the_red_zone() {
  int* kept = parked;
  asm volatile(
      "movq $0, %0\n\t"
      "xorl %%eax, %%eax\n\txorl %%ecx, %%ecx\n\txorl %%edx, %%edx\n\txorl %%esi, %%esi\n\t"
      "xorl %%edi, %%edi\n\txorl %%r8d, %%r8d\n\txorl %%r9d, %%r9d\n\txorl %%r10d, %%r10d\n\t"
      "xorl %%r11d, %%r11d"
      : "+m"(parked)
      :
      : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11");
  parked = kept;
}

void a_pointer_only_in_a_leaf_functions_red_zone() {
  park_a_block();
  keep_a_block_in_the_red_zone();
  delete parked;
}

// A module that the program loads once it runs, built with debug
// information: its lines are stepped from the next step on.
void a_loss_in_a_module_loaded_later() {
  void* module = dlopen(STEPS_MODULE, RTLD_NOW);
  if (module == nullptr) {
    std::abort();
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): what dlsym is for
  auto* lose = reinterpret_cast<void (*)()>(dlsym(module, "lose_a_block_in_a_module"));
  if (lose == nullptr) {
    std::abort();
  }
  lose();
  delete new int(0);
}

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

// A constructor that throws after it made a member: the new-expression
// gives the object's storage back, and that release, not the throw, loses
// the member, which only the storage held. While the exception is alive the
// compiler's clean-up holds the storage in a register.
struct Holder {
  int* member;  // cppcheck-suppress unsafeClassCanLeak ; the leak is the point
  // cppcheck-suppress [noCopyConstructor, noOperatorEq, noDestructor] ; it never gets that far
  Holder() : member(new int(5)) { throw std::runtime_error("no"); }
};

void a_constructor_throws_after_it_made_a_member() {
  try {
    const Holder* holder = new Holder;  // line: holder-made
    static_cast<void>(holder);
  } catch (const std::runtime_error&) {
    delete new int(0);
  }
}

const std::array<Case, 16> all{{
    {"a-pointer-overwritten", a_pointer_overwritten},
    {"a-list-cut", a_list_cut},
    {"a-cycle-left-when-a-function-returns", a_cycle_left_when_a_function_returns},
    {"a-container-left-when-a-function-returns", a_container_left_when_a_function_returns},
    {"a-stale-copy-makes-the-loss-later", a_stale_copy_makes_the_loss_later},
    {"a-program-that-handles-sigtrap", a_program_that_handles_sigtrap},
    {"more-steps-than-the-bound", more_steps_than_the_bound},
    {"a-range-for-leaves-its-iterators", a_range_for_leaves_its_iterators},
    {"a-loop-loses-a-node-each-turn", a_loop_loses_a_node_each_turn},
    {"a-loop-keeps-every-other-node", a_loop_keeps_every_other_node},
    {"a-loop-whose-first-loss-is-found-apart", a_loop_whose_first_loss_is_found_apart},
    {"a-pointer-only-in-a-vector-register", a_pointer_only_in_a_vector_register},
    {"a-pointer-only-in-a-wide-vector-register", a_pointer_only_in_a_wide_vector_register},
    {"a-pointer-only-in-a-leaf-functions-red-zone", a_pointer_only_in_a_leaf_functions_red_zone},
    {"a-loss-in-a-module-loaded-later", a_loss_in_a_module_loaded_later},
    {"a-constructor-throws-after-it-made-a-member", a_constructor_throws_after_it_made_a_member},
}};

}  // namespace cases

int main(int argc, char** argv) {
  // Only main's frame holds it, until main returns.
  const int* kept = cases::named(argc, argv, "held-by-main-until-exit") ? new int(7) : nullptr;
  if (kept != nullptr) {
    return 0;  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks): the leak is the point
  }
  return cases::run_the_named_case(cases::all, argc, argv);
}
