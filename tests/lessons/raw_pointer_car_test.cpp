// What only the first lesson's car, which holds its wheels in a raw array,
// does or shows.
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "car.hpp"
#include "cout_capture.hpp"
#include "repeated.hpp"

namespace {

TEST(CarTest, SkipsANullElementWhenReleasing) {
  CoutCapture capture;
  Car* car = new Car(6);
  Wheel* taken = car->wheel_pointer_array[2];
  car->wheel_pointer_array[2] = nullptr;

  delete car;
  EXPECT_EQ("car constructor is here!\n" + repeated("   wheel constructor called", 6) +
                "~car destructor is here!\n" + repeated("   ~Wheel destructor called", 5),
            capture.text());
  delete taken;
}

class NegativeCountTest : public testing::TestWithParam<int> {};

TEST_P(NegativeCountTest, FailsToAllocateAfterTheCarsLine) {
  const int count = GetParam();
  CoutCapture capture;
  // The car never comes to life, so it is built in storage of the test's own
  // and its count is read back from those bytes afterwards.
  alignas(Car) std::array<unsigned char, sizeof(Car)> storage{};

  EXPECT_THROW(new (storage.data()) Car(count), std::bad_alloc);
  EXPECT_EQ("car constructor is here!\n", capture.text());
  int stored = 0;
  std::memcpy(&stored, storage.data() + offsetof(Car, wheelCount), sizeof stored);
  EXPECT_EQ(count, stored);
}

// A test's name may hold no minus sign.
INSTANTIATE_TEST_SUITE_P(Counts, NegativeCountTest,
                         testing::Values(-1, -6, std::numeric_limits<int>::min()),
                         [](const testing::TestParamInfo<int>& test) {
                           return "Minus" + std::to_string(test.param).substr(1);
                         });

// Here the trait tells the truth, since the copies are deleted; the second
// lesson's car is copy-constructible by the trait and still cannot be copied,
// so what the compiler does with a copy of either is tested in CMake.
TEST(CarTest, CannotBeCopied) {
  EXPECT_FALSE(std::is_copy_constructible<Car>::value);
  EXPECT_FALSE(std::is_copy_assignable<Car>::value);
}

}  // namespace
