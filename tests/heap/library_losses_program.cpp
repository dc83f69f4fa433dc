// Small programs that lose a block inside the standard library: each drops
// the only pointer to a block with one call of a container or a wrapper, at
// its marked line, where the pointer stays behind only in places the program
// can no longer use: a vector's or a deque's storage outside its elements,
// an empty optional's value, the temporary that passed it in, a wrapper's
// storage that another value took over. Each has a twin that keeps the
// pointer elsewhere first and releases the block, and so loses nothing. Every
// pointer is shown before it goes, so that no optimizer leaves its block out.
#include <any>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <queue>
#include <unordered_map>
#include <variant>
#include <vector>

#include "program_cases.hpp"

namespace cases {

// Out of line, so that each pointer leaves the function it was made in.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void show(const int* number) {
  std::printf("%d\n", *number);
}

void a_vector_pops_back() {
  std::vector<int*> numbers;
  numbers.push_back(new int(1));
  numbers.push_back(new int(2));
  show(numbers.back());
  numbers.pop_back();  // line: vector-pop-back
  show(numbers.back());
  delete numbers.back();
}

void a_vector_pops_back_what_it_kept() {
  std::vector<int*> numbers;
  numbers.push_back(new int(1));
  numbers.push_back(new int(2));
  int* const last = numbers.back();
  numbers.pop_back();
  show(last);
  delete last;
  delete numbers.back();
}

void a_vector_is_cleared() {
  std::vector<int*> numbers;
  numbers.push_back(new int(3));
  show(numbers.front());
  numbers.clear();  // line: vector-clear
}

void a_list_pops_front() {
  std::list<int*> numbers;
  numbers.push_back(new int(1));
  numbers.push_back(new int(2));
  show(numbers.front());
  numbers.pop_front();  // line: list-pop-front
  show(numbers.front());
  delete numbers.front();
}

void a_list_pops_front_what_it_kept() {
  std::list<int*> numbers;
  numbers.push_back(new int(1));
  numbers.push_back(new int(2));
  int* const first = numbers.front();
  numbers.pop_front();
  show(first);
  delete first;
  delete numbers.front();
}

void a_queue_pops() {
  std::queue<int*> numbers;
  numbers.push(new int(1));
  numbers.push(new int(2));
  show(numbers.front());
  numbers.pop();  // line: queue-pop
  show(numbers.front());
  delete numbers.front();
}

void a_priority_queue_pops() {
  std::priority_queue<int*> numbers;
  numbers.push(new int(1));
  numbers.push(new int(2));
  show(numbers.top());
  numbers.pop();  // line: priority-queue-pop
  show(numbers.top());
  delete numbers.top();
}

void a_priority_queue_pops_what_it_kept() {
  std::priority_queue<int*> numbers;
  numbers.push(new int(1));
  numbers.push(new int(2));
  int* const top = numbers.top();
  numbers.pop();
  show(top);
  delete top;
  delete numbers.top();
}

void a_map_erases() {
  std::map<int, int*> numbers;
  numbers[1] = new int(1);
  numbers[2] = new int(2);
  show(numbers[2]);
  numbers.erase(2);  // line: map-erase
  show(numbers[1]);
  delete numbers[1];
}

void a_map_erases_what_it_kept() {
  std::map<int, int*> numbers;
  numbers[1] = new int(1);
  numbers[2] = new int(2);
  int* const two = numbers[2];
  numbers.erase(2);
  show(two);
  delete two;
  delete numbers[1];
}

void an_unordered_map_erases() {
  std::unordered_map<int, int*> numbers;
  numbers[1] = new int(1);
  numbers[2] = new int(2);
  show(numbers[2]);
  numbers.erase(2);  // line: unordered-map-erase
  show(numbers[1]);
  delete numbers[1];
}

void an_optional_is_reset() {
  std::optional<int*> number = new int(1);
  show(*number);
  number.reset();  // line: optional-reset
}

void an_optional_is_reset_after_its_value_is_kept() {
  std::optional<int*> number = new int(1);
  int* const kept = *number;
  number.reset();
  show(kept);
  delete kept;
}

void an_optional_is_assigned_nothing() {
  std::optional<int*> number = new int(1);
  show(*number);
  number = std::nullopt;  // line: optional-assigned-nothing
}

void a_variant_is_assigned_another_alternative() {
  std::variant<int*, double> number = new int(1);
  show(std::get<int*>(number));
  number = 2.5;  // line: variant-assigned
}

void an_any_is_assigned_another_value() {
  std::any number = new int(1);
  show(std::any_cast<int*>(number));
  number = 2;  // line: any-assigned
}

void a_function_is_assigned_another_lambda() {
  std::function<void()> call = [number = new int(1)] { show(number); };
  call();
  call = [] {};  // line: function-assigned
}

// An element made in the vector's room past its end: its constructor runs
// there before the vector's end takes it in, and what it drops is lost by
// its own line.
struct Made {
  int* number;
  explicit Made(int value) : number(new int(value)) {
    show(number);
    // cppcheck-suppress [noCopyConstructor, noOperatorEq, noDestructor] ; the leak is the point
    number = new int(value + 1);  // line: made-in-spare-room
    show(number);
  }
};

void an_element_made_in_a_vectors_spare_room() {
  std::vector<Made> made;
  made.reserve(2);
  made.emplace_back(1);
  show(made.front().number);
  delete made.front().number;
}

// A temporary that a reference to its base, or an aggregate's reference,
// keeps alive, whole, for as long as the reference lives.
struct Base {
  int* first;
};
struct Derived : Base {
  int* second;
};

void a_temporary_kept_by_a_reference_to_its_base() {
  Base&& kept = Derived{{new int(1)}, new int(2)};
  auto& whole = static_cast<Derived&>(kept);
  show(whole.second);
  whole.second = nullptr;  // line: base-kept
  show(kept.first);
  delete kept.first;
}

struct Numbers {
  std::vector<int*>&& numbers;
};

std::vector<int*> two_numbers() { return {new int(1), new int(2)}; }

// The reference member of an aggregate made with braces keeps the vector
// alive as long as the aggregate lives, which cppcheck does not know.
void a_temporary_kept_by_an_aggregates_reference() {
  const Numbers kept{two_numbers()};
  // cppcheck-suppress danglingTemporaryLifetime
  show(kept.numbers[1]);
  // cppcheck-suppress danglingTemporaryLifetime
  kept.numbers[1] = nullptr;  // line: aggregate-kept
  // cppcheck-suppress danglingTemporaryLifetime
  show(kept.numbers[0]);
  // cppcheck-suppress danglingTemporaryLifetime
  delete kept.numbers[0];
}

const std::array<Case, 20> all{{
    {"a-vector-pops-back", a_vector_pops_back},
    {"a-vector-pops-back-what-it-kept", a_vector_pops_back_what_it_kept},
    {"a-vector-is-cleared", a_vector_is_cleared},
    {"a-list-pops-front", a_list_pops_front},
    {"a-list-pops-front-what-it-kept", a_list_pops_front_what_it_kept},
    {"a-queue-pops", a_queue_pops},
    {"a-priority-queue-pops", a_priority_queue_pops},
    {"a-priority-queue-pops-what-it-kept", a_priority_queue_pops_what_it_kept},
    {"a-map-erases", a_map_erases},
    {"a-map-erases-what-it-kept", a_map_erases_what_it_kept},
    {"an-unordered-map-erases", an_unordered_map_erases},
    {"an-optional-is-reset", an_optional_is_reset},
    {"an-optional-is-reset-after-its-value-is-kept", an_optional_is_reset_after_its_value_is_kept},
    {"an-optional-is-assigned-nothing", an_optional_is_assigned_nothing},
    {"a-variant-is-assigned-another-alternative", a_variant_is_assigned_another_alternative},
    {"an-any-is-assigned-another-value", an_any_is_assigned_another_value},
    {"a-function-is-assigned-another-lambda", a_function_is_assigned_another_lambda},
    {"an-element-made-in-a-vectors-spare-room", an_element_made_in_a_vectors_spare_room},
    {"a-temporary-kept-by-a-reference-to-its-base", a_temporary_kept_by_a_reference_to_its_base},
    {"a-temporary-kept-by-an-aggregates-reference", a_temporary_kept_by_an_aggregates_reference},
}};

}  // namespace cases

int main(int argc, char** argv) { return cases::run_the_named_case(cases::all, argc, argv); }
