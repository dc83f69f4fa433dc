// Runs the built program as a user would and checks every byte it writes.
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.hpp"
#include "repeated.hpp"

namespace {

std::string transcript() {
  std::ifstream file(TRANSCRIPT_FILE, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

using TranscriptCase = std::tuple<std::vector<std::string>, Stdout>;

class ProgramTranscriptTest : public testing::TestWithParam<TranscriptCase> {};

TEST_P(ProgramTranscriptTest, PrintsTheTranscriptWhateverTheArguments) {
  const Outcome result = run(PROGRAM, std::get<0>(GetParam()), std::get<1>(GetParam()));

  EXPECT_EQ(transcript(), result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentsAndDestinations, ProgramTranscriptTest,
    testing::Combine(testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--help"},
                                     std::vector<std::string>{"-", "6", ""},
                                     std::vector<std::string>{"two words", "--version", "-x"}),
                     testing::Values(Stdout::Pipe, Stdout::File)));

class StandardBuildTest : public testing::TestWithParam<const char*> {};

TEST_P(StandardBuildTest, PrintsTheTranscript) {
  const Outcome result = run(GetParam(), {}, Stdout::Pipe);

  EXPECT_EQ(transcript(), result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

INSTANTIATE_TEST_SUITE_P(EveryStandard, StandardBuildTest, testing::Values(STANDARD_BUILDS));

struct WriteErrorCase {
  Stdout destination;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* error;
};

void PrintTo(const WriteErrorCase& c, std::ostream* os) { PrintTo(c.destination, os); }

class ProgramWriteErrorTest : public testing::TestWithParam<WriteErrorCase> {};

TEST_P(ProgramWriteErrorTest, ReportsTheFailedWriteAndExitsWithOne) {
  const Outcome result = run(PROGRAM, {}, GetParam().destination);

  EXPECT_EQ(GetParam().error, result.err);
  EXPECT_EQ(1, result.status);
}

INSTANTIATE_TEST_SUITE_P(
    UnwritableOutputs, ProgramWriteErrorTest,
    testing::Values(
        WriteErrorCase{Stdout::DevFull, "car_and_wheels: write error: No space left on device\n"},
        WriteErrorCase{Stdout::Closed, "car_and_wheels: write error: Bad file descriptor\n"}));

class ProgramOutOfMemoryTest : public testing::TestWithParam<int> {};

// The run allocates the car first, then its array, then the six wheels.
TEST_P(ProgramOutOfMemoryTest, ReportsOutOfMemoryAndExitsWithOne) {
  const int failing = GetParam();
  const int wheels_made = failing > 3 ? failing - 3 : 0;

  const Outcome result = run(PROGRAM_WITH_CHECKING_ALLOCATOR, {}, Stdout::Pipe,
                             {"CAR_AND_WHEELS_FAIL_ALLOCATION=" + std::to_string(failing)});

  EXPECT_EQ(std::string("Car and Wheels: Vornalith \n") +
                (failing > 1 ? "car constructor is here!\n" : "") +
                repeated("   wheel constructor called", wheels_made) +
                repeated("   ~Wheel destructor called", wheels_made),
            result.out);
  EXPECT_EQ("car_and_wheels: out of memory\n", result.err);
  EXPECT_EQ(1, result.status);
}

INSTANTIATE_TEST_SUITE_P(EachAllocationOfTheRun, ProgramOutOfMemoryTest, testing::Range(1, 9));

// The eighth allocation is reached above; here a ninth would fail, and none is made.
TEST(ProgramAllocationTest, MakesEightAllocations) {
  const Outcome result =
      run(PROGRAM_WITH_CHECKING_ALLOCATOR, {}, Stdout::Pipe, {"CAR_AND_WHEELS_FAIL_ALLOCATION=9"});

  EXPECT_EQ(transcript(), result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

}  // namespace
