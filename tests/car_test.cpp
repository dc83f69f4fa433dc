/*
 * Checks what a car prints and holds over its life, from constructor to destructor. The tests that
 * compare output put a CoutCapture in place before building the car, then match the whole captured
 * text, so a missing, extra or misplaced line fails. Other cases look at the wheel pointers, a
 * count too low to allocate, and copying.
 */
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "car.hpp"
#include "cout_capture.hpp"
#include "repeated.hpp"

namespace {

class CarLifetimeTest : public testing::TestWithParam<int> {};

TEST_P(CarLifetimeTest, AnnouncesTheCarBeforeItsWheels) {
  const int count = GetParam();
  CoutCapture capture;

  Car* car = new Car(count);
  EXPECT_EQ("car constructor is here!\n" + repeated("   wheel constructor called", count),
            capture.text());
  EXPECT_EQ(count, car->wheelCount);

  delete car;
  EXPECT_EQ("car constructor is here!\n" + repeated("   wheel constructor called", count) +
                "~car destructor is here!\n" + repeated("   ~Wheel destructor called", count),
            capture.text());
}

TEST_P(CarLifetimeTest, HoldsADifferentWheelInEveryElement) {
  const int count = GetParam();
  CoutCapture capture;
  // Declared after the capture, so it is destroyed first and its destructor's lines still land in
  // the buffer.
  Car car(count);

  for (int i = 0; i < count; ++i) {
    ASSERT_NE(nullptr, car.wheel_pointer_array[i]) << "element " << i;
    for (int j = 0; j < i; ++j) {
      ASSERT_NE(car.wheel_pointer_array[j], car.wheel_pointer_array[i]) << j << " and " << i;
    }
  }
}

// 0 covers a car without wheels. At 1000 the full text is 56,050 characters, which still fits the
// capture's 65,536.
INSTANTIATE_TEST_SUITE_P(WheelCounts, CarLifetimeTest, testing::Values(0, 1, 6, 1000),
                         [](const testing::TestParamInfo<int>& test) {
                           return "Wheels" + std::to_string(test.param);
                         });

TEST(CarTest, SkipsANullElementWhenReleasing) {
  CoutCapture capture;
  Car* car = new Car(6);
  Wheel* taken = car->wheel_pointer_array[2];
  // Hides one wheel from the destructor, hence five wheel lines below instead of six; `taken`
  // keeps it reachable.
  car->wheel_pointer_array[2] = nullptr;

  delete car;
  EXPECT_EQ("car constructor is here!\n" + repeated("   wheel constructor called", 6) +
                "~car destructor is here!\n" + repeated("   ~Wheel destructor called", 5),
            capture.text());
  // Comes after the comparison, as it prints a destructor line too.
  delete taken;
}

// A line must be out the moment it is written, so that a run that crashes
// still shows every line before the crash.
TEST(CarTest, FlushesEveryLineAsItIsWritten) {
  CoutCapture capture;
  delete new Car(2);

  const std::string text = capture.text();
  std::vector<std::size_t> line_ends;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       end = text.find('\n', end + 1)) {
    // The offset just past the newline is the number of characters written by then: 25 after the
    // car's line, 53 after the first wheel's.
    line_ends.push_back(end + 1);
  }
  EXPECT_EQ(6U, line_ends.size());
  EXPECT_EQ(line_ends, capture.flushes());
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
  // No Car lives in the storage, so the bytes are copied out. They began as zero, which is none of
  // the tested counts.
  std::memcpy(&stored, storage.data() + offsetof(Car, wheelCount), sizeof stored);
  EXPECT_EQ(count, stored);
}

// A test's name may hold no minus sign.
INSTANTIATE_TEST_SUITE_P(Counts, NegativeCountTest,
                         testing::Values(-1, -6, std::numeric_limits<int>::min()),
                         [](const testing::TestParamInfo<int>& test) {
                           // Dropping the sign from the text turns -6 into "Minus6" and also works
                           // for the lowest int, which has no positive counterpart.
                           return "Minus" + std::to_string(test.param).substr(1);
                         });

TEST(CarTest, CannotBeCopied) {
  EXPECT_FALSE(std::is_copy_constructible<Car>::value);
  EXPECT_FALSE(std::is_copy_assignable<Car>::value);
}

}  // namespace
