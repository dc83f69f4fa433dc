// Correct programs, each holding its blocks in one of the ways that programs
// commonly do, and releasing every one of them before it returns; the
// argument names the one to run. On the traced heap not one of them may be
// called lost, however the program is built: each prints what it holds, so
// that no optimizer leaves the block out.
#include <pthread.h>

#include <array>
#include <coroutine>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <memory_resource>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "correct_program_elsewhere.hpp"
#include "program_cases.hpp"

// Made before main runs, whichever case runs, and released as main ends.
// NOLINTNEXTLINE(cert-err58-cpp): a static initializer that allocates is the point
char* reserve = new char[1 << 16];

namespace cases {

using elsewhere::print;

// Each stores a call's result, on a line of its own, where the block is then
// held: the heap may look right after the call, before the store.

void a_local_whose_address_is_taken() {
  int* data = nullptr;
  data = new int;
  *data = 5;
  elsewhere::sink(static_cast<void*>(&data));
}

void fill(int*& out) { out = new int(2); }

void a_reference_parameter() {
  int* value = nullptr;
  fill(value);
  print(*value);
  delete value;
}

void fill(int** out) { *out = new int; }

void a_pointer_parameter() {
  int* value = nullptr;
  fill(&value);
  *value = 3;
  print(*value);
  delete value;
}

int* g_only = nullptr;

void a_global() {
  g_only = new int[50];
  for (int i = 0; i < 50; ++i) {
    g_only[i] = i;
  }
  print(g_only[49]);
  delete[] g_only;
  g_only = nullptr;
}

void a_static_initializer() {
  reserve[(1 << 16) - 1] = 'r';
  std::printf("%c\n", reserve[(1 << 16) - 1]);
}

class Counter {
public:
  // cppcheck-suppress publicAllocationError ; a counter is started once, and stopped
  void start() { count_ = new int(0); }
  void add() { ++*count_; }
  int value() const { return *count_; }
  void stop() {
    delete count_;
    count_ = nullptr;
  }

private:
  int* count_ = nullptr;
};

void a_member_through_this() {
  Counter counter;
  counter.start();
  counter.add();
  counter.add();
  print(counter.value());
  counter.stop();
}

void an_array_element() {
  std::array<int*, 3> slots{};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots.at(i) = new int(static_cast<int>(i) * 10);
  }
  print(std::accumulate(slots.begin(), slots.end(), 0,
                        [](int sum, const int* slot) { return sum + *slot; }));
  for (const int* slot : slots) {
    delete slot;
  }
}

struct Pair {
  int* first;
  int* second;
};

void a_brace_initialised_object() {
  const Pair pair{new int(3), new int(4)};
  print(*pair.first * *pair.second);
  delete pair.first;
  delete pair.second;
}

void a_chained_call() { elsewhere::use(elsewhere::make(8)); }

struct Tagged {
  int tag;
  int* value;
};

int* wrap() { return elsewhere::make(9); }

void a_function_returning_a_calls_result() {
  const Tagged* tagged = new Tagged{1, wrap()};
  print(tagged->tag + *tagged->value);
  delete tagged->value;
  delete tagged;
}

struct Answer {
  int value = 11;
};

void a_conditional() {
  const Answer* answer = nullptr;
  answer = elsewhere::yes() ? new Answer : nullptr;
  if (answer != nullptr) {
    print(answer->value);
  }
  delete answer;
}

void a_loops_condition() {
  int* value = nullptr;
  int sum = 0;
  while ((value = elsewhere::next()) != nullptr) {
    sum += *value;
    delete value;
  }
  print(sum);
}

struct Node {
  int value;
  Node* next;
};

// NOLINTNEXTLINE(misc-no-recursion): the recursion is the point
Node* build(int n) {
  if (n == 0) {
    return nullptr;
  }
  Node* here = new Node{n, build(n - 1)};
  return here;
}

void a_recursion_that_builds_its_nodes_as_it_returns() {
  Node* list = build(4);
  int sum = 0;
  while (list != nullptr) {
    sum = sum * 10 + list->value;
    Node* const next = list->next;
    delete list;
    list = next;
  }
  print(sum);
}

// The standard library's holders, each in a block of its own: its storage is
// held until the block's closing brace has run its destructor.

void a_vector_in_an_inner_block() {
  {
    std::vector<int> numbers{1, 2, 3};
    numbers.push_back(4);
    print(numbers.back());
  }
  print(0);
}

void a_deque_in_an_inner_block() {
  {
    std::deque<int> numbers{1, 2, 3};
    numbers.push_front(5);
    print(numbers.front());
  }
  print(0);
}

void a_list_in_an_inner_block() {
  {
    std::list<int> numbers{1, 2, 3};
    numbers.push_back(6);
    print(numbers.back());
  }
  print(0);
}

void an_unordered_map_in_an_inner_block() {
  {
    std::unordered_map<int, std::string> names{{1, "one"}, {2, "two"}};
    names.emplace(7, "seven, a name too long to be kept in the string itself");
    std::printf("%s\n", names.at(7).c_str());
  }
  print(0);
}

void a_function_object_in_an_inner_block() {
  {
    // Too big to be kept in the std::function itself.
    const std::array<int, 8> numbers{1, 2, 3, 4, 5, 6, 7, 8};
    const std::function<int()> sum = [numbers] {
      return std::accumulate(numbers.begin(), numbers.end(), 0);
    };
    print(sum());
  }
  print(0);
}

class Box {
public:
  explicit Box(int value) : value_(new int(value)) {}
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  Box(Box&&) = delete;
  Box& operator=(Box&&) = delete;
  ~Box() { delete value_; }
  int value() const { return *value_; }

private:
  int* value_;
};

void an_optional_in_an_inner_block() {
  {
    std::optional<Box> box;
    box.emplace(12);
    print(box->value());
  }
  print(0);
}

struct Owner {
  int tag = 1;
  std::vector<int> numbers{11, 12, 13};
};

// The alias points into the owner's block, at its vector, and owns the block.
void a_shared_pointer_alias_in_an_inner_block() {
  {
    auto owner = std::make_shared<Owner>();
    const std::shared_ptr<const std::vector<int>> numbers(owner, &owner->numbers);
    owner.reset();
    print(numbers->back());
  }
  print(0);
}

void a_pool_resource_in_an_inner_block() {
  {
    std::pmr::monotonic_buffer_resource pool(std::pmr::new_delete_resource());
    std::pmr::vector<int> numbers(&pool);
    for (int i = 0; i < 100; ++i) {
      numbers.push_back(i);
    }
    print(numbers.back());
  }
  print(0);
}

// A generator of the numbers below `end`, one each time it is resumed; its
// frame is the block new gives it.
class Countdown {
public:
  struct promise_type {
    int current = 0;
    Countdown get_return_object() {
      return Countdown{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    // The coroutine's own code calls these on its promise.
    // NOLINTBEGIN(readability-convert-member-functions-to-static)
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    std::suspend_always yield_value(int value) {
      current = value;
      return {};
    }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
    // NOLINTEND(readability-convert-member-functions-to-static)
  };

  explicit Countdown(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  Countdown(const Countdown&) = delete;
  Countdown& operator=(const Countdown&) = delete;
  // clang++ moves the object that get_return_object() made into the caller's.
  Countdown(Countdown&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Countdown& operator=(Countdown&&) = delete;
  ~Countdown() {
    if (handle_) {
      handle_.destroy();
    }
  }

  // The next number, or nothing once they are all given.
  std::optional<int> next() {
    handle_.resume();
    if (handle_.done()) {
      return std::nullopt;
    }
    return handle_.promise().current;
  }

private:
  std::coroutine_handle<promise_type> handle_;
};

Countdown count_down(int from) {
  for (int i = from; i > 0; --i) {
    co_yield i;
  }
}

void a_coroutine_frame_in_an_inner_block() {
  {
    Countdown numbers = count_down(3);
    while (const std::optional<int> number = numbers.next()) {
      print(*number);
    }
  }
  print(0);
}

// The value is held only by the main thread's own slot for the key, in the C
// library's descriptor of the thread.
void a_thread_specific_value_of_the_main_thread() {
  pthread_key_t key{};
  if (pthread_key_create(&key, nullptr) != 0) {
    return;
  }
  pthread_setspecific(key, new int(21));
  const std::vector<int> others{1, 2, 3};
  print(others.back());
  int* const value = static_cast<int*>(pthread_getspecific(key));
  print(*value);
  pthread_setspecific(key, nullptr);
  delete value;
  pthread_key_delete(key);
}

void a_thread_started_while_the_main_thread_steps() {
  int* const sum = new int(0);
  std::thread worker([sum] {
    auto* numbers = new std::vector<int>(100, 1);
    for (const int number : *numbers) {
      *sum += number;
    }
    delete numbers;
  });
  worker.join();
  print(*sum);
  delete sum;
}

const std::array<Case, 24> all{{
    {"a-local-whose-address-is-taken", a_local_whose_address_is_taken},
    {"a-reference-parameter", a_reference_parameter},
    {"a-pointer-parameter", a_pointer_parameter},
    {"a-global", a_global},
    {"a-static-initializer", a_static_initializer},
    {"a-member-through-this", a_member_through_this},
    {"an-array-element", an_array_element},
    {"a-brace-initialised-object", a_brace_initialised_object},
    {"a-chained-call", a_chained_call},
    {"a-function-returning-a-calls-result", a_function_returning_a_calls_result},
    {"a-conditional", a_conditional},
    {"a-loops-condition", a_loops_condition},
    {"a-recursion-that-builds-its-nodes-as-it-returns",
     a_recursion_that_builds_its_nodes_as_it_returns},
    {"a-vector-in-an-inner-block", a_vector_in_an_inner_block},
    {"a-deque-in-an-inner-block", a_deque_in_an_inner_block},
    {"a-list-in-an-inner-block", a_list_in_an_inner_block},
    {"an-unordered-map-in-an-inner-block", an_unordered_map_in_an_inner_block},
    {"a-function-object-in-an-inner-block", a_function_object_in_an_inner_block},
    {"an-optional-in-an-inner-block", an_optional_in_an_inner_block},
    {"a-shared-pointer-alias-in-an-inner-block", a_shared_pointer_alias_in_an_inner_block},
    {"a-pool-resource-in-an-inner-block", a_pool_resource_in_an_inner_block},
    {"a-coroutine-frame-in-an-inner-block", a_coroutine_frame_in_an_inner_block},
    {"a-thread-specific-value-of-the-main-thread", a_thread_specific_value_of_the_main_thread},
    {"a-thread-started-while-the-main-thread-steps", a_thread_started_while_the_main_thread_steps},
}};

}  // namespace cases

int main(int argc, char** argv) {
  const int status = cases::run_the_named_case(cases::all, argc, argv);
  delete[] reserve;
  return status;
}
