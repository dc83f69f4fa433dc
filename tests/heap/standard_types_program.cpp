// A program of a learner's own on the traced heap that keeps its data in the
// standard library's types, for the tests of how the drawing shows them. Each
// run makes one more block at the line marked "looked", where the heap looks
// at what the types hold.
#include <array>
#include <cstring>
#include <deque>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace {

// A garage's records, all in one block.
struct Garage {
  std::string name;
  std::string motto;
  std::map<std::string, int> parts;
  std::list<int> miles;
  std::optional<int> spare;
  std::optional<int> none;
};

// A depot's stock by part number, and its bays, in one block.
struct Depot {
  std::unordered_map<int, int> stock;
  std::set<int> bays;
};

// The standard types whose elements are drawn inline.
struct Shelf {
  // cppcheck-suppress unusedStructMember ; the drawing shows it
  std::array<int, 3> sizes;
  std::pair<int, char> pair;
  std::tuple<int, bool, char> tuple;
};

// A standard container that the drawing has no rule for.
struct Queue {
  std::deque<int> waiting;
};

// A function that returns a std::string, whose name the library's ABI tags,
// with a long one of its own.
std::string greeting(const std::string& name) {
  const std::string welcome = "Good morning, " + name + ", and welcome to the garage";
  delete new int(3);  // line: greeting-looked
  return welcome.substr(0, 12);
}

}  // namespace

int main(int argc, char** argv) {
  const char* run = argc > 1 ? argv[1] : "";
  if (std::strcmp(run, "shared") == 0) {
    // Two owners of one int, and one weak pointer to it.
    auto a = std::make_shared<int>(1);
    auto b = a;  // NOLINT(performance-unnecessary-copy-initialization): a second owner
    const std::weak_ptr<int> w = a;
    delete new int(2);  // line: shared-looked
    std::cout << b.use_count() << " owners, " << (w.expired() ? "expired" : "alive") << std::endl;
  } else if (std::strcmp(run, "shared-new") == 0) {
    // One owner of an int made by new, whose counts are a block of their own.
    const std::shared_ptr<int> owner(new int(1));
    const std::weak_ptr<int> weak = owner;
    delete new int(2);  // line: shared-new-looked
    std::cout << owner.use_count() << " owner, " << (weak.expired() ? "expired" : "alive")
              << std::endl;
  } else if (std::strcmp(run, "garage") == 0) {
    auto garage = std::make_unique<Garage>();
    garage->name = "Vornalith";
    garage->motto = "Every wheel turns, and every block comes back to the heap at last";
    garage->parts = {{"wheel", 6}, {"seat", 2}, {"door", 4}};
    garage->miles = {10, 20, 30};
    garage->spare = 5;
    delete new int(2);  // line: garage-looked
    std::cout << garage->parts.size() << " parts" << std::endl;
  } else if (std::strcmp(run, "depot") == 0) {
    auto depot = std::make_unique<Depot>();
    depot->stock = {{1, 10}, {2, 20}};
    depot->bays = {3, 1, 2};
    delete new int(4);  // line: depot-looked
    std::cout << depot->stock.size() + depot->bays.size() << " records" << std::endl;
  } else if (std::strcmp(run, "inline") == 0) {
    auto shelf = std::make_unique<Shelf>(Shelf{{1, 2, 3}, {7, 'x'}, {4, true, 'y'}});
    delete new int(2);  // line: inline-looked
    std::cout << std::get<0>(shelf->tuple) + shelf->pair.first << std::endl;
  } else if (std::strcmp(run, "greeting") == 0) {
    std::cout << greeting("Vornalith").size() << " characters" << std::endl;
  } else if (std::strcmp(run, "deque") == 0) {
    auto queue = std::make_unique<Queue>();
    queue->waiting.push_back(1);
    delete new int(2);  // line: deque-looked
    std::cout << queue->waiting.size() << " waiting" << std::endl;
  }
  return 0;
}
