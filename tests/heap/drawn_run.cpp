// A program of a learner's own on the traced heap, which ends as its argument
// says, for the tests of the drawing of its run.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drawn_run_elsewhere.hpp"

namespace {

struct Node {
  Node* next;
  // cppcheck-suppress unusedStructMember ; the drawing shows it
  int number;
};

// With a destructor, an array of these keeps its count before its first element.
struct Tyre {
  Tyre() = default;
  Tyre(const Tyre&) = delete;
  Tyre& operator=(const Tyre&) = delete;
  ~Tyre() { pressure = 0; }
  int pressure = 2;
};

// Held through a pointer to its base, an engine is still drawn as one.
struct Part {
  Part() = default;
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;
  virtual ~Part() = default;
};

struct Engine : Part {
  int cylinders = 4;
};

struct Car {
  int wheels;
  char* name;
  int spare;
};

// Made by aligned new, one object of it is still drawn as made by new.
struct alignas(64) Hub {
  // cppcheck-suppress unusedStructMember ; the drawing shows it
  int bolts = 5;
};

// Numbers of each width, signed and not, that the drawing shows as the
// program reads them.
struct Gauge {
  // cppcheck-suppress unusedStructMember ; the drawing shows it
  int reading;
  // cppcheck-suppress unusedStructMember ; the drawing shows it
  unsigned int most;
  // cppcheck-suppress unusedStructMember ; the drawing shows it
  short offset;
  // cppcheck-suppress unusedStructMember ; the drawing shows it
  long long total;
};

// Held in static storage, so that its arrows come from a variable's name.
Node* list = nullptr;

// Each thread's own, so that its arrow comes from a thread-local variable.
thread_local int* spare_wheel = nullptr;

// How many times the run makes its blocks: the second argument, if any.
long count_of(int argc, char** argv, long otherwise) {
  return argc > 2 ? std::strtol(argv[2], nullptr, 10) : otherwise;
}

// More than the page keeps of the time before the first block, from no
// block, for the run that is asked to be chatty; here, so that main() stays
// simple enough to read as a list of the runs.
void print_nine_mebibytes_if_chatty(const char* end) {
  if (std::strcmp(end, "chatty") != 0) {
    return;
  }
  static std::array<char, std::size_t{1024} * 1024> mebibyte{};
  mebibyte.fill('x');
  for (int i = 0; i < 9; ++i) {
    std::cout.write(mebibyte.data(), mebibyte.size());
  }
}

// A list of five nodes, the newest first, cut behind its head: the four
// behind it are lost by the line that cuts it.
// NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks): the loss is the point
void cut_a_list_of_five() {
  Node* head = nullptr;
  for (int i = 1; i <= 5; ++i) {
    head = new Node{head, i};
  }
  head->next = nullptr;  // line: five-cut
  delete head;           // cppcheck-suppress memleak // line: five-after-the-cut
}
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)

// A block handed back and dropped: the function clears the only place that
// held it and returns it, and the caller drops what came back. Right after
// the call, the register it came back in still holds it, so the heap is sure
// of the loss only at a later line, and names the line that lost it.
// NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks): the loss is the point
Node* hand_back(Node*& held) {
  Node* kept = held;
  held = nullptr;
  return kept;
}

int drop_what_is_handed_back() {
  Node* held = new Node{nullptr, 1};
  hand_back(held);
  delete new int(0);  // cppcheck-suppress memleak // line: after-the-drop
  return held == nullptr ? 0 : 1;
}
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)

// A variable of each of the standard library's kinds the learner writes most,
// for a frame drawn at a line step in their own terms.
int keep_standard_variables() {
  const std::vector<int> numbers{1, 2, 3};
  const std::string name = "a name long enough to leave the string itself";
  const std::unique_ptr<int> one = std::make_unique<int>(1);
  const std::shared_ptr<int> shared = std::make_shared<int>(2);
  const std::weak_ptr<int> weak = shared;
  delete new int(0);  // line: standard-variables-held
  return static_cast<int>(numbers.size() + name.size()) + *one + (weak.expired() ? 1 : 0);
}

// A variable of each kind, for a frame drawn at a line step.
struct Valve {
  int pressure;
  // cppcheck-suppress unusedStructMember ; the drawing shows it
  bool open;
};

void keep_variables(int count) {  // line: variables-entry
  // A plain array, as a learner's first is; not const, which clang++ would
  // put on its elements.
  // cppcheck-suppress constVariable
  int numbers[3] = {1, 2, 3};  // NOLINT(*-avoid-c-arrays)
  const bool fitted = true;
  const char grade = 'a';
  const int* none = nullptr;
  const Valve valve{2, false};
  delete new int(count);  // line: variables-set
  std::cout << numbers[1] << fitted << grade << (none == nullptr) << valve.pressure << std::endl;
}

// A read of a block after its release, which the heap stops at.
int read_after_release() {
  int* wheels = new int(4);
  delete wheels;  // line: released-before-the-read
  // cppcheck-suppress deallocuse
  return *wheels;  // NOLINT(clang-analyzer-cplusplus.NewDelete) // line: read-after-release
}

}  // namespace

// One branch for each end the tests ask for, side by side.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int main(int argc, char** argv) {
  const char* end = argc > 1 ? argv[1] : "";
  print_nine_mebibytes_if_chatty(end);
  // Runs whose blocks are the only ones.
  if (std::strcmp(end, "five") == 0) {
    cut_a_list_of_five();
    return 0;
  }
  if (std::strcmp(end, "variables") == 0) {
    keep_variables(6);
    return 0;
  }
  if (std::strcmp(end, "read-after-release") == 0) {
    return read_after_release();
  }
  if (std::strcmp(end, "standard-variables") == 0) {
    return keep_standard_variables() == 49 ? 0 : 1;
  }
  if (std::strcmp(end, "handed-back") == 0) {
    return drop_what_is_handed_back();
  }
  // Blocks to draw, whose values nothing reads.
  // cppcheck-suppress unusedAllocatedMemory
  int* first = new int(1);
  // cppcheck-suppress unusedAllocatedMemory
  int* second = new int(2);  // line: second-made
  std::cout << "two blocks made" << std::endl;
  if (std::strcmp(end, "fault") == 0) {
    delete first;
    // cppcheck-suppress doubleFree
    delete first;  // NOLINT(clang-analyzer-cplusplus.NewDelete) // line: fault-drawn
    // cppcheck-suppress memleak ; the heap has stopped the run by now
    return 1;
  }
  if (std::strcmp(end, "stdio") == 0) {
    // What a C program prints, through the C library's own functions.
    static_cast<void>(std::printf("printf: %d wheels\n", 6));
    static_cast<void>(std::puts("puts"));
    static_cast<void>(std::fputs("fputs\n", stdout));
    static_cast<void>(std::putchar('c'));
    static_cast<void>(std::putc('\n', stdout));
    static_cast<void>(std::fprintf(stderr, "fprintf to stderr\n"));
  } else if (std::strcmp(end, "two_files") == 0) {
    std::cout << wheels_of(first) << " wheels" << std::endl;
  } else if (std::strcmp(end, "signal") == 0) {
    static_cast<void>(std::raise(SIGTERM));
  } else if (std::strcmp(end, "terminate") == 0) {
    std::terminate();
  } else if (std::strcmp(end, "_exit") == 0) {
    _exit(3);
  } else if (std::strcmp(end, "system") == 0) {
    // The shell, and this program again in it, inherit the setting, and make
    // blocks of their own.
    std::array<char, 4096> command{};
    static_cast<void>(std::snprintf(command.data(), command.size(), "true; '%s' child", argv[0]));
    static_cast<void>(std::system(command.data()));  // NOLINT(cert-env33-c): the test's own
  } else if (std::strcmp(end, "thread_local") == 0) {
    spare_wheel = new int(5);
    delete spare_wheel;
  } else if (std::strcmp(end, "derived") == 0) {
    // cppcheck-suppress unusedAllocatedMemory ; drawn, not read
    Part* part = new Engine;
    delete new int(0);
    delete part;
  } else if (std::strcmp(end, "arrays") == 0) {
    Tyre* tyres = new Tyre[3];
    // Left without values, so that the drawing says they are not yet stored.
    // cppcheck-suppress unusedAllocatedMemory ; drawn, not read
    int* pressures = new int[100];
    // cppcheck-suppress uninitdata ; released unread
    delete[] pressures;
    delete[] tyres;
  } else if (std::strcmp(end, "fresh") == 0) {
    // A member left without a value until after the next block is made.
    auto* car = new Car;
    car->wheels = 4;
    car->name = new char('c');
    car->spare = 1;
    delete car->name;
    delete car;
  } else if (std::strcmp(end, "negative") == 0) {
    // cppcheck-suppress unusedAllocatedMemory ; drawn, not read
    auto* gauge = new Gauge{-1, 4294967295U, -2, -3};
    delete new int(0);
    delete gauge;
  } else if (std::strcmp(end, "empty") == 0) {
    // A correct program: an array of no element has no byte to draw.
    // cppcheck-suppress unusedAllocatedMemory ; drawn, not read
    char* none = new char[0];
    // cppcheck-suppress uninitdata ; it has no byte to read
    delete[] none;
  } else if (std::strcmp(end, "aligned") == 0) {
    // One object of a type aligned past 16 bytes, from aligned new.
    // cppcheck-suppress unusedAllocatedMemory ; drawn, not read
    auto* hub = new Hub;
    delete new int(0);
    delete hub;
  } else if (std::strcmp(end, "child") == 0) {
    // The blocks of the program that system() started.
    delete[] new char[5];
  } else if (std::strcmp(end, "fork") == 0) {
    const pid_t child = fork();
    if (child == 0) {
      delete[] new char[5];
      delete second;
      delete first;
      std::cout << "the child released the blocks" << std::endl;
      std::exit(0);
    }
    int status = 0;
    static_cast<void>(waitpid(child, &status, 0));
  } else if (std::strcmp(end, "many") == 0) {
    const long pairs = count_of(argc, argv, 6000);
    for (long i = 0; i < pairs; ++i) {
      delete new char('x');
    }
  } else if (std::strcmp(end, "list") == 0) {
    const long nodes = count_of(argc, argv, 1000);
    for (int i = 0; i < nodes; ++i) {
      list = new Node{list, i};
    }
    std::cout << "a list of " << nodes << " nodes" << std::endl;
    while (list != nullptr) {
      delete std::exchange(list, list->next);
    }
  }
  delete second;  // line: second-released
  delete first;
  return 0;
}
