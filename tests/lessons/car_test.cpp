// What the lessons' cars do alike; compiled once against each lesson.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "car_parts.hpp"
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
  EXPECT_EQ(count, wheel_count(*car));

  delete car;
  EXPECT_EQ("car constructor is here!\n" + repeated("   wheel constructor called", count) +
                "~car destructor is here!\n" + repeated("   ~Wheel destructor called", count),
            capture.text());
}

TEST_P(CarLifetimeTest, HoldsADifferentWheelInEveryElement) {
  const int count = GetParam();
  CoutCapture capture;
  Car car(count);

  for (int i = 0; i < count; ++i) {
    ASSERT_NE(nullptr, wheel(car, i)) << "element " << i;
    for (int j = 0; j < i; ++j) {
      ASSERT_NE(wheel(car, j), wheel(car, i)) << j << " and " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WheelCounts, CarLifetimeTest, testing::Values(0, 1, 6, 1000),
                         [](const testing::TestParamInfo<int>& test) {
                           return "Wheels" + std::to_string(test.param);
                         });

// A line must be out the moment it is written, so that a run that crashes
// still shows every line before the crash.
TEST(CarTest, FlushesEveryLineAsItIsWritten) {
  CoutCapture capture;
  delete new Car(2);

  const std::string text = capture.text();
  std::vector<std::size_t> line_ends;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       end = text.find('\n', end + 1)) {
    line_ends.push_back(end + 1);
  }
  EXPECT_EQ(6U, line_ends.size());
  EXPECT_EQ(line_ends, capture.flushes());
}

}  // namespace
