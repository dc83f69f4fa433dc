// Which files the heap calls the program's own, to name a line by and to step
// through: not the heap's own sources, nor the system's and the compiler's
// headers and libraries; a program beside the heap's sources is the program's.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug_info/code_location.hpp"

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW

namespace {

struct OwnFileCase {
  std::string file;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  bool own;
};

void PrintTo(const OwnFileCase& c, std::ostream* os) { *os << c.file; }

class OwnFilesTest : public testing::TestWithParam<OwnFileCase> {};

TEST_P(OwnFilesTest, TellsTheProgramsOwnFilesFromTheHeapsAndTheSystems) {
  EXPECT_EQ(GetParam().own, checking_allocator::the_programs_own(GetParam().file.c_str()));
}

std::vector<OwnFileCase> own_file_cases() {
  const std::string root = PROJECT_ROOT;
  return {
      {root + "/main.cpp", true},
      {root + "/car.hpp", true},
      {root + "/heap/benchmark/list.cpp", true},
      {root + "/heap/../main.cpp", true},
      {"list.cpp", true},
      {root + "/heap/guard/blocks.cpp", false},
      {root + "/heap/look/steps.cpp", false},
      {root + "/heap/drawing/drawing.cpp", false},
      {root + "/heap/system/./mapped.hpp", false},
      {"/usr/include/c++/12/bits/stl_vector.h", false},
      {"/usr/bin/../lib/gcc/x86_64-linux-gnu/12/include/stddef.h", false},
      {"/usr/lib/gcc/x86_64-linux-gnu/12/include/stddef.h", false},
  };
}

INSTANTIATE_TEST_SUITE_P(EachKindOfFile, OwnFilesTest, testing::ValuesIn(own_file_cases()));

}  // namespace

#endif
