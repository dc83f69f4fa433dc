// What the lessons' cars do alike with the heap; compiled once against each
// lesson.
#include <algorithm>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "car_parts.hpp"
#include "checking_allocator.hpp"
#include "cout_capture.hpp"

namespace {

TEST(CarAllocationTest, MakesOneAllocationForTheCarOneForTheArrayAndOneForEachWheel) {
  CoutCapture capture;
  const long before = checking_allocator::allocations();
  const long live_before = checking_allocator::live_allocations();

  Car* car = new Car(3);
  const long made = checking_allocator::allocations() - before;
  delete car;
  // Both counts are read before either is checked: a failed check allocates
  // its message, which would count as a block left behind.
  const long left = checking_allocator::live_allocations() - live_before;

  EXPECT_EQ(5, made);
  EXPECT_EQ(0, left);
}

// The blocks released, each by the part of the car it held, as "wheel 1
// (#1112)", so that a wrong order reads as the parts of the car, not as bare
// numbers.
std::string parts_released(const std::vector<long>& blocks,
                           const std::map<long, std::string>& part_of) {
  std::string text;
  for (const long block : blocks) {
    const auto part = part_of.find(block);
    text += text.empty() ? "" : ", ";
    text += part == part_of.end() ? "a block not of the car" : part->second;
    text += " (#" + std::to_string(block) + ")";
  }
  return text;
}

// The number of the block that holds the car's wheel i.
long wheel_block(const Car& car, int i) {
#ifdef SHARED_LESSON
  // make_shared puts a wheel in one block after its counts, so no block starts
  // at it; the wheels' blocks are the ones made right after their pointers'.
  return checking_allocator::block_number(wheel_pointers(car)) + 1 + i;
#else
  return checking_allocator::block_number(wheel(car, i));
#endif
}

TEST(CarAllocationTest, ReleasesWheelsInCreationOrderThenTheArray) {
  CoutCapture capture;
  Car* car = new Car(3);
  std::vector<long> expected = {wheel_block(*car, 0), wheel_block(*car, 1), wheel_block(*car, 2),
                                checking_allocator::block_number(wheel_pointers(*car)),
                                checking_allocator::block_number(car)};
  const std::map<long, std::string> part_of = {{expected[0], "wheel 1"},
                                               {expected[1], "wheel 2"},
                                               {expected[2], "wheel 3"},
                                               {expected[3], "the wheels' pointers"},
                                               {expected[4], "the car"}};
  // The second and third cars' order is their library's: libstdc++ destroys a
  // vector's elements first to last, libc++ last to first.
#if (defined(MODERN_LESSON) || defined(SHARED_LESSON)) && defined(_LIBCPP_VERSION)
  std::reverse(expected.begin(), expected.begin() + 3);
#endif

  checking_allocator::start_recording_releases();
  delete car;
  const std::vector<long> released = checking_allocator::stop_recording_releases();
  EXPECT_EQ(parts_released(expected, part_of), parts_released(released, part_of));
}

struct FailureCase {
  int failing_allocation;  // counted from the car's own, which is the first
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* output;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << "allocation " << c.failing_allocation;
}

class CarAllocationFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(CarAllocationFailureTest, ThrowsBadAllocAndKeepsNothing) {
  CoutCapture capture;
  const long live_before = checking_allocator::live_allocations();

  checking_allocator::fail_allocation(GetParam().failing_allocation);
  EXPECT_THROW(
      {
        Car* car = new Car(3);
        delete car;
      },
      std::bad_alloc);
  checking_allocator::fail_allocation(0);

  EXPECT_EQ(live_before, checking_allocator::live_allocations());
  EXPECT_EQ(GetParam().output, capture.text());
}

// Allocation 1 is the car, 2 the array of the wheels' pointers, 3 to 5 the
// wheels. Wheels made before the failure are destroyed, and say so, before the
// exception leaves: the first car's catch deletes them, the others' vectors.
INSTANTIATE_TEST_SUITE_P(EachAllocationOfAThreeWheelCar, CarAllocationFailureTest,
                         testing::Values(FailureCase{1, ""},  //
                                         FailureCase{2, "car constructor is here!\n"},
                                         FailureCase{3, "car constructor is here!\n"},
                                         FailureCase{4,
                                                     "car constructor is here!\n"
                                                     "   wheel constructor called\n"
                                                     "   ~Wheel destructor called\n"},
                                         FailureCase{5,
                                                     "car constructor is here!\n"
                                                     "   wheel constructor called\n"
                                                     "   wheel constructor called\n"
                                                     "   ~Wheel destructor called\n"
                                                     "   ~Wheel destructor called\n"}),
                         [](const testing::TestParamInfo<FailureCase>& test) {
                           return "Allocation" + std::to_string(test.param.failing_allocation);
                         });

}  // namespace
