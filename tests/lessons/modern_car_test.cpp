// What the second and third lessons' cars, which hold their wheels in a
// vector of smart pointers, do or show alike.
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "car.hpp"
#include "checking_allocator.hpp"
#include "cout_capture.hpp"

namespace {

class NegativeCountTest : public testing::TestWithParam<int> {};

// The first lesson's new[] throws std::bad_array_new_length, a std::bad_alloc;
// here the vector refuses the size before it allocates anything.
TEST_P(NegativeCountTest, FailsToReserveAfterTheCarsLine) {
  CoutCapture capture;
  const long live_before = checking_allocator::live_allocations();

  EXPECT_THROW(Car car(GetParam()), std::length_error);
  EXPECT_EQ("car constructor is here!\n", capture.text());
  EXPECT_EQ(live_before, checking_allocator::live_allocations());
}

// A test's name may hold no minus sign.
INSTANTIATE_TEST_SUITE_P(Counts, NegativeCountTest,
                         testing::Values(-1, -6, std::numeric_limits<int>::min()),
                         [](const testing::TestParamInfo<int>& test) {
                           return "Minus" + std::to_string(test.param).substr(1);
                         });

}  // namespace
