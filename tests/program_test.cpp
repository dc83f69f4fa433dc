// Runs the built program as a user would and checks every byte it writes.
#include <cctype>
#include <csignal>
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

// The bytes of a file.
std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Both lessons print the same transcript; each has traced runs of its own.
std::string transcript() { return file_text(FIXTURE_DIR "/transcript.txt"); }
std::string trace(const std::string& name) { return file_text(TRACE_DIR "/" + name); }

// The words of `text` run together, each capitalised, with everything but
// letters and digits left out: a name GoogleTest accepts, and one that a
// regular expression matches as it is written. "to /dev/full" is ToDevFull.
std::string identifier(const std::string& text) {
  std::string name;
  bool word_start = true;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      word_start = true;
    } else {
      name += static_cast<char>(word_start ? std::toupper(static_cast<unsigned char>(c))
                                           : std::tolower(static_cast<unsigned char>(c)));
      word_start = false;
    }
  }
  return name;
}

// GoogleTest stops the run at a name that is empty or given twice, so an
// argument without letters or digits needs a word of its own.
std::string arguments_name(const std::vector<std::string>& args) {
  if (args.empty()) {
    return "NoArguments";
  }
  std::string name;
  for (const std::string& arg : args) {
    name += name.empty() ? "" : "_";
    name += arg.empty() ? "Empty" : arg == "-" ? "Dash" : identifier(arg);
  }
  return name;
}

std::string destination_name(Stdout destination) {
  return identifier(testing::PrintToString(destination));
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
                     testing::Values(Stdout::Pipe, Stdout::File, Stdout::Terminal)),
    [](const testing::TestParamInfo<TranscriptCase>& test) {
      return arguments_name(std::get<0>(test.param)) + "_" +
             destination_name(std::get<1>(test.param));
    });

class StandardBuildTest : public testing::TestWithParam<const char*> {};

TEST_P(StandardBuildTest, PrintsTheTranscript) {
  const Outcome result = run(GetParam(), {}, Stdout::Pipe);

  EXPECT_EQ(transcript(), result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

// Each build's file name ends in its standard, as in car_and_wheels_cxx11.
INSTANTIATE_TEST_SUITE_P(EveryStandard, StandardBuildTest, testing::Values(STANDARD_BUILDS),
                         [](const testing::TestParamInfo<const char*>& test) {
                           const std::string path = test.param;
                           return identifier(path.substr(path.rfind('_')));
                         });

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
        WriteErrorCase{Stdout::Closed, "car_and_wheels: write error: Bad file descriptor\n"}),
    [](const testing::TestParamInfo<WriteErrorCase>& test) {
      return destination_name(test.param.destination);
    });

// What reaches standard output when the n-th allocation fails and the program
// reports it. The run allocates the car first, then its array, then the six
// wheels.
std::string out_of_memory_output(int failing) {
  const int wheels_made = failing > 3 ? failing - 3 : 0;
  return std::string("Car and Wheels: Vornalith \n") +
         (failing > 1 ? "car constructor is here!\n" : "") +
         repeated("   wheel constructor called", wheels_made) +
         repeated("   ~Wheel destructor called", wheels_made);
}

class ProgramOutOfMemoryTest : public testing::TestWithParam<int> {};

TEST_P(ProgramOutOfMemoryTest, ReportsOutOfMemoryAndExitsWithOne) {
  const Outcome result = run(PROGRAM_WITH_CHECKING_ALLOCATOR, {}, Stdout::Pipe,
                             {"CAR_AND_WHEELS_FAIL_ALLOCATION=" + std::to_string(GetParam())});

  EXPECT_EQ(out_of_memory_output(GetParam()), result.out);
  EXPECT_EQ("car_and_wheels: out of memory\n", result.err);
  EXPECT_EQ(1, result.status);
}

INSTANTIATE_TEST_SUITE_P(EachAllocationOfTheRun, ProgramOutOfMemoryTest, testing::Range(1, 9),
                         [](const testing::TestParamInfo<int>& test) {
                           return "Allocation" + std::to_string(test.param);
                         });

class ProgramOutOfMemoryOrderTest : public testing::TestWithParam<Stdout> {};

// std::cerr is tied to std::cout, so the error line flushes the banner ahead
// of itself on every destination, a pipe and a file too.
TEST_P(ProgramOutOfMemoryOrderTest, ReportsOutOfMemoryAfterTheBanner) {
  const Outcome result = run(PROGRAM_WITH_CHECKING_ALLOCATOR, {}, GetParam(),
                             {"CAR_AND_WHEELS_FAIL_ALLOCATION=1"}, Stderr::WithStdout);

  EXPECT_EQ("Car and Wheels: Vornalith \ncar_and_wheels: out of memory\n", result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(1, result.status);
}

INSTANTIATE_TEST_SUITE_P(StderrWithStdout, ProgramOutOfMemoryOrderTest,
                         testing::Values(Stdout::Pipe, Stdout::File, Stdout::Terminal),
                         [](const testing::TestParamInfo<Stdout>& test) {
                           return destination_name(test.param);
                         });

// The eighth allocation is reached above; here a ninth would fail, and none is made.
TEST(ProgramAllocationTest, MakesEightAllocations) {
  const Outcome result =
      run(PROGRAM_WITH_CHECKING_ALLOCATOR, {}, Stdout::Pipe, {"CAR_AND_WHEELS_FAIL_ALLOCATION=9"});

  EXPECT_EQ(transcript(), result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

// The first `count` lines of `text`.
std::string first_lines(const std::string& text, int count) {
  std::size_t end = 0;
  for (int i = 0; i < count; ++i) {
    end = text.find('\n', end) + 1;
  }
  return text.substr(0, end);
}

struct AbruptEndCase {
  const char* where;  // CAR_AND_WHEELS_ABORT_<where>=n
  Stdout destination;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  int lines_out;  // lines of the transcript that have reached standard output by then
};

void PrintTo(const AbruptEndCase& c, std::ostream* os) {
  *os << c.where << ' ';
  PrintTo(c.destination, os);
}

class ProgramAbruptEndTest : public testing::TestWithParam<AbruptEndCase> {};

// A run that ends at once, as a crash would, still shows every line written
// before that point, because each line is flushed as it is written.
TEST_P(ProgramAbruptEndTest, KeepsEveryLineWrittenBeforeTheEnd) {
  const Outcome result = run(PROGRAM_WITH_CHECKING_ALLOCATOR, {}, GetParam().destination,
                             {std::string("CAR_AND_WHEELS_ABORT_") + GetParam().where});

  EXPECT_EQ(first_lines(transcript(), GetParam().lines_out), result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(128 + SIGABRT, result.status);
}

INSTANTIATE_TEST_SUITE_P(
    EachAllocationAndRelease, ProgramAbruptEndTest,
    testing::Values(
        // The car. The banner ends in a plain newline, not std::endl: a pipe
        // holds it back, while on a terminal the C library sends each line at
        // its newline.
        AbruptEndCase{"ALLOCATION=1", Stdout::Pipe, 0},
        AbruptEndCase{"ALLOCATION=1", Stdout::Terminal, 1},
        AbruptEndCase{"ALLOCATION=2", Stdout::Pipe, 2},  // the array
        AbruptEndCase{"ALLOCATION=3", Stdout::Pipe, 2},  // wheel 0
        AbruptEndCase{"ALLOCATION=4", Stdout::Pipe, 3},
        AbruptEndCase{"ALLOCATION=5", Stdout::Pipe, 4},
        AbruptEndCase{"ALLOCATION=6", Stdout::Pipe, 5},
        AbruptEndCase{"ALLOCATION=7", Stdout::Pipe, 6},
        AbruptEndCase{"ALLOCATION=8", Stdout::Pipe, 7},  // wheel 5
        AbruptEndCase{"RELEASE=1", Stdout::Pipe, 10},    // wheel 0, after its line
        AbruptEndCase{"RELEASE=2", Stdout::Pipe, 11}, AbruptEndCase{"RELEASE=3", Stdout::Pipe, 12},
        AbruptEndCase{"RELEASE=4", Stdout::Pipe, 13}, AbruptEndCase{"RELEASE=5", Stdout::Pipe, 14},
        AbruptEndCase{"RELEASE=6", Stdout::Pipe, 15},   // wheel 5
        AbruptEndCase{"RELEASE=7", Stdout::Pipe, 15},   // the array
        AbruptEndCase{"RELEASE=8", Stdout::Pipe, 15}),  // the car
    [](const testing::TestParamInfo<AbruptEndCase>& test) {
      return identifier(test.param.where) + "_" + destination_name(test.param.destination);
    });

struct TraceCase {
  Stdout destination;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* fixture;
};

void PrintTo(const TraceCase& c, std::ostream* os) { PrintTo(c.destination, os); }

class ProgramTraceTest : public testing::TestWithParam<TraceCase> {};

// The heap writes its lines on stderr as each allocation and release happens,
// so with both streams in one place they stand between the transcript's lines
// in the order of events. They hold no addresses, so every run gives the same
// bytes.
TEST_P(ProgramTraceTest, TracesEveryAllocationAndReleaseBetweenTheLines) {
  const Outcome result = run(TRACED_PROGRAM, {}, GetParam().destination, {}, Stderr::WithStdout);

  EXPECT_EQ(trace(GetParam().fixture), result.out);
  EXPECT_EQ(0, result.status);
}

// A pipe holds the banner back until the car's first line, so there the car's
// allocation comes first; a terminal shows the banner at its newline.
INSTANTIATE_TEST_SUITE_P(BothStreamsTogether, ProgramTraceTest,
                         testing::Values(TraceCase{Stdout::Pipe, "trace.txt"},
                                         TraceCase{Stdout::Terminal, "trace_on_a_terminal.txt"}),
                         [](const testing::TestParamInfo<TraceCase>& test) {
                           return destination_name(test.param.destination);
                         });

// The ways in which the README's "Errors" says a run short of memory ends.
enum class Ending { NotStarted, Normal, OutOfMemory, Terminated, Other };

Ending ending_of(const Outcome& result) {
  constexpr int allocations = 8;
  if (result.out == transcript() && result.err.empty() && result.status == 0) {
    return Ending::Normal;
  }
  for (int failing = 1; failing <= allocations; ++failing) {
    if (result.out == out_of_memory_output(failing) &&
        result.err == "car_and_wheels: out of memory\n" && result.status == 1) {
      return Ending::OutOfMemory;
    }
  }
  // An allocation can fail only before the car's destructor, whose line is the ninth.
  for (int lines = 0; lines <= allocations; ++lines) {
    if (result.out == first_lines(transcript(), lines) &&
        result.err == "terminate called without an active exception\n" &&
        result.status == 128 + SIGABRT) {
      return Ending::Terminated;
    }
  }
  // Nothing reached the output, so the program never ran: 127 is the loader's
  // status, and with far less memory the kernel stops the program before it.
  if (result.out.empty() && (result.status == 127 || result.status == 128 + SIGSEGV)) {
    return Ending::NotStarted;
  }
  return Ending::Other;
}

Ending ending_with_address_space(long kilobytes) {
  const Outcome result =
      run(ADDRESS_SPACE_LIMIT, {std::to_string(kilobytes), PROGRAM}, Stdout::Pipe);
  const Ending ending = ending_of(result);
  EXPECT_NE(Ending::Other, ending)
      << "with " << kilobytes << " kB: status " << result.status << "\nstdout:\n"
      << result.out << "stderr:\n"
      << result.err;
  return ending;
}

// Every limit is tried from the smallest at which the program starts up to one
// at which it runs normally, a page at a time, so the test holds on any machine
// and with any C++ runtime, whichever of the endings each limit gives.
TEST(ProgramAddressSpaceTest, EndsAsDocumentedAtEveryLimitUntilItRunsNormally) {
#ifdef UNDER_SANITIZER
  GTEST_SKIP() << "a sanitizer's runtime needs far more address space than any limit here";
#endif
  constexpr long page = 4;
  long enough = 1024;
  while (ending_with_address_space(enough) != Ending::Normal) {
    ASSERT_LT(enough, 1L << 20) << "the program never ran normally within 1 GB";
    enough *= 2;
  }

  // At `too_small` the program does not start, at `starts` it does.
  long too_small = 0;
  long starts = enough;
  while (starts - too_small > page) {
    const long middle = (too_small + starts) / 2 / page * page;
    if (ending_with_address_space(middle) == Ending::NotStarted) {
      too_small = middle;
    } else {
      starts = middle;
    }
  }

  for (long kilobytes = starts; kilobytes <= enough; kilobytes += page) {
    const Ending ending = ending_with_address_space(kilobytes);
    ASSERT_NE(Ending::NotStarted, ending)
        << "with " << kilobytes << " kB, though it started with " << starts << " kB";
    if (ending == Ending::Normal) {
      break;
    }
  }
}

}  // namespace
