// Which files the heap calls the program's own, to name a line by and to step
// through: not the heap's own sources, nor the system's and the compiler's
// headers and libraries; a program beside the heap's sources is the program's.
#include <string>

#include <gtest/gtest.h>

#include "code_location.hpp"

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW

namespace {

struct OwnFileCase {
  std::string file;
  bool own;
};

void PrintTo(const OwnFileCase& c, std::ostream* os) { *os << c.file; }

class OwnFilesTest : public testing::TestWithParam<OwnFileCase> {};

TEST_P(OwnFilesTest, TellsTheProgramsOwnFilesFromTheHeapsAndTheSystems) {
  EXPECT_EQ(GetParam().own, checking_allocator::the_programs_own(GetParam().file.c_str()));
}

const std::string root = PROJECT_ROOT;

INSTANTIATE_TEST_SUITE_P(
    EachKindOfFile, OwnFilesTest,
    testing::Values(OwnFileCase{root + "/main.cpp", true}, OwnFileCase{root + "/car.hpp", true},
                    OwnFileCase{root + "/heap/benchmark/list.cpp", true},
                    OwnFileCase{root + "/heap/../main.cpp", true}, OwnFileCase{"list.cpp", true},
                    OwnFileCase{root + "/heap/blocks.cpp", false},
                    OwnFileCase{root + "/heap/look/steps.cpp", false},
                    OwnFileCase{root + "/heap/drawing/drawing.cpp", false},
                    OwnFileCase{root + "/heap/./mapped.hpp", false},
                    OwnFileCase{"/usr/include/c++/12/bits/stl_vector.h", false},
                    OwnFileCase{"/usr/bin/../lib/gcc/x86_64-linux-gnu/12/include/stddef.h", false},
                    OwnFileCase{"/usr/lib/gcc/x86_64-linux-gnu/12/include/stddef.h", false}));

}  // namespace

#endif
