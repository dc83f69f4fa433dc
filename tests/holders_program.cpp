// Small programs on the traced heap, one for each way of holding a block or
// of losing it; the argument names the one to run. Where a loss is to be found
// at a later call, the stack the loss used is written over first, so that no
// stale copy of a pointer left there keeps the block held.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace cases {

// A call into the heap that holds nothing, for the heap to look at.
void call_the_heap() { delete new int(0); }

[[gnu::noinline]] void clear_the_stack() {
  std::array<volatile char, 4096> area{};
  std::fill(area.begin(), area.end(), 0);
}

// The leaks are the point.
// NOLINTBEGIN(clang-analyzer-deadcode.DeadStores,clang-analyzer-cplusplus.NewDeleteLeaks)
void overwritten() {
  int* kept = new int(1);
  // cppcheck-suppress [memleak, unusedAllocatedMemory]
  kept = new int(2);
  delete kept;
}

struct Outer {
  // cppcheck-suppress unusedStructMember ; holds the block as the heap sees it
  int* inner;
};

Outer* make_an_outer() { return new Outer{new int(3)}; }

void lost_by_the_release_of_its_holder() {
  Outer* outer = make_an_outer();
  delete outer;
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

void a_cycle_of_two() {
  make_a_cycle();
  clear_the_stack();
  call_the_heap();
}

void hide_a_block(int** hidden) { *hidden = new int(4); }

// Only memory from malloc holds it, which the heap does not read.
void released_after_it_was_lost() {
  auto* hidden = static_cast<int**>(std::malloc(sizeof(int*)));
  hide_a_block(hidden);
  clear_the_stack();
  call_the_heap();
  delete *hidden;
  std::free(hidden);
}

void lose_a_block() {
  int* kept = new int(5);
  *kept = 6;
}  // cppcheck-suppress memleak

void found_at_the_release_of_a_null_pointer() {
  lose_a_block();
  clear_the_stack();
  // A delete expression skips the call for a null pointer; a container's
  // allocator may still make it.
  ::operator delete(nullptr);
}

// Only the stack holds it, until main returns.
void held_by_the_stack_until_exit() {
  const int* kept = new int(7);
  call_the_heap();
  static_cast<void>(*kept);
}  // cppcheck-suppress memleak
// NOLINTEND(clang-analyzer-deadcode.DeadStores,clang-analyzer-cplusplus.NewDeleteLeaks)

int* global_pointer = nullptr;

void held_by_a_global() {
  global_pointer = new int(5);
  call_the_heap();
}

thread_local int* thread_local_pointer = nullptr;

void held_by_a_thread_local() {
  thread_local_pointer = new int(6);
  call_the_heap();
}

struct CallsTheHeap {
  CallsTheHeap() = default;
  CallsTheHeap(const CallsTheHeap&) = delete;
  CallsTheHeap& operator=(const CallsTheHeap&) = delete;
  ~CallsTheHeap() { call_the_heap(); }
};

// The message is a block that only the exception object holds, while it is
// thrown and while it is caught.
void held_by_an_exception() {
  try {
    const CallsTheHeap while_thrown;
    throw std::runtime_error(std::string(100, 'x'));
  } catch (const std::runtime_error&) {
    call_the_heap();
  }
}

char* past_the_start = nullptr;

void make_an_interior_pointer() {
  char* start = new char[64];
  past_the_start = start + 32;
}

void held_only_by_an_interior_pointer() {
  make_an_interior_pointer();
  call_the_heap();
  delete[](past_the_start - 32);
}

void held_by_the_standard_library() {
  std::vector<int> numbers{1, 2, 3};
  std::string text(100, 't');
  std::map<int, std::string> names{{1, std::string(50, 'a')}, {2, std::string(50, 'b')}};
  std::list<int> list{1, 2, 3};
  auto shared = std::make_shared<std::string>(100, 's');
  const std::weak_ptr<std::string> weak = shared;
  const std::string captured(100, 'c');
  const std::function<std::size_t()> function = [captured] { return captured.size(); };
  call_the_heap();
  numbers.push_back(4);
  list.clear();
  names.erase(1);
  shared.reset();
  call_the_heap();
}

struct Node {
  Node* next;
};

void a_list_of_a_thousand_nodes() {
  Node* head = nullptr;
  for (int i = 0; i < 1000; ++i) {
    head = new Node{head};
  }
  while (head != nullptr) {
    Node* next = head->next;
    delete head;
    head = next;
  }
}

void other_threads() {
  std::thread worker(call_the_heap);
  worker.join();
}

// Past the blocks that the heap looks at every call for, a loss is found at a
// later look.
void a_loss_among_many_blocks() {
  constexpr int count = 3000;
  std::vector<int*> many;
  many.reserve(count);
  for (int i = 0; i < count; ++i) {
    many.push_back(new int(i));
  }
  lose_a_block();
  clear_the_stack();
  for (int* number : many) {
    delete number;
  }
}

struct Case {
  const char* name;
  void (*run)();
};

const std::array<Case, 14> all{{
    {"overwritten", overwritten},
    {"lost-by-the-release-of-its-holder", lost_by_the_release_of_its_holder},
    {"a-cycle-of-two", a_cycle_of_two},
    {"released-after-it-was-lost", released_after_it_was_lost},
    {"found-at-the-release-of-a-null-pointer", found_at_the_release_of_a_null_pointer},
    {"held-by-the-stack-until-exit", held_by_the_stack_until_exit},
    {"held-by-a-global", held_by_a_global},
    {"held-by-a-thread-local", held_by_a_thread_local},
    {"held-by-an-exception", held_by_an_exception},
    {"held-only-by-an-interior-pointer", held_only_by_an_interior_pointer},
    {"held-by-the-standard-library", held_by_the_standard_library},
    {"a-list-of-a-thousand-nodes", a_list_of_a_thousand_nodes},
    {"other-threads", other_threads},
    {"a-loss-among-many-blocks", a_loss_among_many_blocks},
}};

}  // namespace cases

int main(int argc, char** argv) {
  for (const cases::Case& c : cases::all) {
    if (argc == 2 && std::strcmp(argv[1], c.name) == 0) {
      c.run();
      return 0;
    }
  }
  return 2;
}
