// Runs the correct programs of correct_program.cpp on the traced heap, built
// by g++ and by clang++ at each level of optimization with the heap preloaded,
// and linked with it: a block that a correct program still holds must never be
// called lost, and the heap must leave what the program prints and how it ends
// as they are.
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "heap_lines.hpp"
#include "program_runner.hpp"

namespace {

// One build of the program.
struct Build {
  std::string name;  // "GxxO2": the compiler and the level
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::string compiler;  // as a learner calls it
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  bool built;  // false where the compiler is not installed
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::string program;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  bool preloaded;  // or linked with the traced heap
};

void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

struct ProgramCase {
  const char* name;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* out;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

using CorrectCase = std::tuple<Build, ProgramCase>;

// Each compiler's builds, made by the build as CMake found the compilers and
// at the levels it was asked for ("O0,O1,O2,Os"), and the one linked with the
// heap, built as the other programs of the tests are.
std::vector<Build> builds() {
  std::vector<Build> all;
  std::istringstream levels(CORRECT_PROGRAM_LEVELS);
  for (std::string level; std::getline(levels, level, ',');) {
    const auto built = [&level](const char* compiler) {
      std::string path = CORRECT_PROGRAMS "/";
      path += compiler;
      path += '_';
      path += level;
      return path;
    };
    all.push_back({"Gxx" + level, "g++", *GXX != '\0', built("gxx"), true});
    all.push_back({"Clangxx" + level, "clang++", *CLANGXX != '\0', built("clangxx"), true});
  }
  all.push_back({"LinkedO0", "", true, CORRECT_PROGRAM_LINKED, false});
  return all;
}

// Each case, with what it prints.
std::vector<ProgramCase> program_cases() {
  return {
      {"a-local-whose-address-is-taken", "5\n"},
      {"a-reference-parameter", "2\n"},
      {"a-pointer-parameter", "3\n"},
      {"a-global", "49\n"},
      {"a-static-initializer", "r\n"},
      {"a-member-through-this", "2\n"},
      {"an-array-element", "30\n"},
      {"a-brace-initialised-object", "12\n"},
      {"a-chained-call", "8\n"},
      {"a-function-returning-a-calls-result", "10\n"},
      {"a-conditional", "11\n"},
      {"a-loops-condition", "6\n"},
      {"a-recursion-that-builds-its-nodes-as-it-returns", "4321\n"},
      {"a-vector-in-an-inner-block", "4\n0\n"},
      {"a-deque-in-an-inner-block", "5\n0\n"},
      {"a-list-in-an-inner-block", "6\n0\n"},
      {"an-unordered-map-in-an-inner-block",
       "seven, a name too long to be kept in the string itself\n0\n"},
      {"a-function-object-in-an-inner-block", "36\n0\n"},
      {"an-optional-in-an-inner-block", "12\n0\n"},
      {"a-shared-pointer-alias-in-an-inner-block", "13\n0\n"},
      {"a-pool-resource-in-an-inner-block", "99\n0\n"},
      {"a-coroutine-frame-in-an-inner-block", "3\n2\n1\n0\n"},
      {"a-thread-specific-value-of-the-main-thread", "3\n21\n"},
      {"a-thread-started-while-the-main-thread-steps", "100\n"},
  };
}

class CorrectProgramTest : public testing::TestWithParam<CorrectCase> {};

TEST_P(CorrectProgramTest, CallsNoBlockLostAndLeavesTheRunAsItIs) {
  const auto& [build, program_case] = GetParam();
  if (!build.built) {
    GTEST_SKIP() << build.compiler << " is not installed, so the program was not built with it";
  }
#ifdef UNDER_SANITIZER
  if (build.preloaded) {
    GTEST_SKIP() << "the preloaded heap carries the sanitizer's runtime, which must come first in "
                    "a program";
  }
#endif
  const std::vector<std::string> environment =
      build.preloaded ? std::vector<std::string>{"LD_PRELOAD=" TRACING_HEAP}
                      : std::vector<std::string>{};
  const Outcome result = run(build.program, {program_case.name}, Stdout::Pipe, environment);
  // Those that take a loss back too: "#1, which an earlier line called lost, is released".
  EXPECT_EQ(std::vector<std::string>{}, lines_with_any_of(result.err, {"lost"})) << result.err;
  EXPECT_EQ(program_case.out, result.out);
  EXPECT_EQ(0, result.status);
}

// "GxxO2_ALocalWhoseAddressIsTaken".
std::string test_name(const testing::TestParamInfo<CorrectCase>& test) {
  return std::get<Build>(test.param).name + "_" +
         test_name_of(std::get<ProgramCase>(test.param).name);
}

INSTANTIATE_TEST_SUITE_P(EachBuildAndShape, CorrectProgramTest,
                         testing::Combine(testing::ValuesIn(builds()),
                                          testing::ValuesIn(program_cases())),
                         test_name);

}  // namespace
