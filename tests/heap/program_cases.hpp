// What the small programs on the traced heap share: each is a table of cases,
// functions by name, and runs the one its argument names.
#ifndef PROGRAM_CASES_HPP
#define PROGRAM_CASES_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace cases {

struct Case {
  const char* name;
  void (*run)();
};

// Whether the program's one argument is `name`.
inline bool named(int argc, char** argv, const char* name) {
  return argc == 2 && std::strcmp(argv[1], name) == 0;
}

// The exit status: 0 once the named case has run, 2 where no case has the
// name or the argument is not one.
template <std::size_t Count>
int run_the_named_case(const std::array<Case, Count>& all, int argc, char** argv) {
  const auto found = std::find_if(all.begin(), all.end(),
                                  [&](const Case& c) { return named(argc, argv, c.name); });
  if (found == all.end()) {
    return 2;
  }
  found->run();
  return 0;
}

}  // namespace cases

#endif
