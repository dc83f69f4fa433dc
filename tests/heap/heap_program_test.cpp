// Runs a program of the kind a learner writes next on the heap, as a shell
// would, and checks what the heap writes: threads, fork(), exit() while
// threads run, the setting for reads before the start, settings that are not
// numbers.
#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.hpp"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Where every line but the last is one of the trace's, whole, and the blocks
// are numbered in the order their lines come, the number of blocks made.
// Besides, the traced heap says once, as the first other thread starts, that
// it stops stepping through the program's lines, where it steps.
testing::AssertionResult numbered_in_order(const std::vector<std::string>& lines, long& blocks) {
  const std::regex made("heap: new(\\[\\])? #([0-9]+), [0-9]+ bytes?");
  const std::regex released("heap: delete(\\[\\])? #[0-9]+");
  const std::string not_stepping =
      "heap: a second thread starts, so the heap no longer steps through the program's lines";
  bool said_not_stepping = false;
  blocks = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch match;
    const bool next_made =
        std::regex_match(lines[i], match, made) && match[2].str() == std::to_string(blocks + 1);
    if (next_made) {
      ++blocks;
    } else if (lines[i] == not_stepping && !said_not_stepping) {
      said_not_stepping = true;
    } else if (!std::regex_match(lines[i], released)) {
      return testing::AssertionFailure()
             << "line " << i + 1 << ", after #" << blocks << ": " << lines[i];
    }
  }
#if defined(CHECKING_ALLOCATOR_WITH_LIBDW) && defined(__x86_64__)
  const bool steps = true;
#else
  const bool steps = false;  // the heap steps through no line
#endif
  if (said_not_stepping != steps) {
    return testing::AssertionFailure() << (steps ? "no line says the heap stops stepping"
                                                 : "a line says the heap stops stepping");
  }
  return testing::AssertionSuccess();
}

// Run many times, so that a race the lock leaves open shows in one of them.
class HeapThreadsTest : public testing::TestWithParam<int> {};

TEST_P(HeapThreadsTest, RunsFourThreadsAllocatingAtOnceWithoutAFaultLine) {
  const Outcome result = run(HEAP_PROGRAM, {"threads"}, Stdout::Pipe);

  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

// Every line is one of the trace's, whole; the blocks are numbered in the
// order their lines come, across the threads; and all are released.
TEST_P(HeapThreadsTest, TracesFourThreadsAllocatingAtOnceLineByLineInOrder) {
  const Outcome result =
      run(TRACED_HEAP_PROGRAM, {"threads"}, Stdout::Pipe, {}, Stderr::WithStdout);
  ASSERT_EQ(0, result.status);

  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_FALSE(lines.empty());
  long blocks = 0;
  ASSERT_TRUE(numbered_in_order(lines, blocks));
  EXPECT_GT(blocks, 8 * 20000);
  EXPECT_EQ("heap: all " + std::to_string(blocks) + " blocks were released", lines.back());
}

INSTANTIATE_TEST_SUITE_P(EachRun, HeapThreadsTest, testing::Range(1, 4));

TEST(HeapProgramTest, ReportsAtExitWhileOtherThreadsStillAllocate) {
  const Outcome result =
      run(TRACED_HEAP_PROGRAM, {"exit-while-threads-run"}, Stdout::Pipe, {}, Stderr::WithStdout);

  EXPECT_EQ(0, result.status);
  EXPECT_TRUE(std::regex_search(
      result.out,
      std::regex("\nheap: #[0-9]+ was never released, new(\\[\\])? of [0-9]+ bytes?\n")))
      << result.out.substr(result.out.size() > 2000 ? result.out.size() - 2000 : 0);
}

// A forked child's lines carry its process id after the prefix.
TEST(HeapProgramTest, KeepsWorkingInChildrenForkedWhileThreadsAllocate) {
  const Outcome result = run(HEAP_PROGRAM, {"fork-while-threads-run"}, Stdout::Pipe);

  EXPECT_EQ(0, result.status);
  std::string line = "heap: process [0-9]+: a read of #[0-9]+ after its release";
#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
  line +=
      ", in \\(anonymous namespace\\)::read_after_release_in_a_child\\(\\) at "
      "tests/heap/heap_program\\.cpp:[0-9]+";
#endif
  EXPECT_TRUE(std::regex_match(result.err, std::regex(line + "\n"))) << result.err;
}

// At the end of its pages, a block has the rest of them before it: a read
// there is not seen. At their start, it is stopped at the read.
TEST(HeapProgramTest, StopsAReadBeforeTheStartOnlyWithBlocksAtTheStart) {
  const Outcome unseen = run(HEAP_PROGRAM, {"read-before-the-start"}, Stdout::Pipe);
  const Outcome stopped = run(HEAP_PROGRAM, {"read-before-the-start"}, Stdout::Pipe,
                              {"CAR_AND_WHEELS_BLOCKS_AT_START=1"});

  EXPECT_EQ(0, unseen.status);
  EXPECT_EQ("", unseen.err);
  EXPECT_EQ(128 + SIGABRT, stopped.status);
  std::string line = "heap: a read before the start of #[0-9]+, new of 16 bytes";
#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
  line +=
      ", in \\(anonymous namespace\\)::read_before_the_start\\(\\) at "
      "tests/heap/heap_program\\.cpp:[0-9]+";
#endif
  EXPECT_TRUE(std::regex_match(stopped.err, std::regex(line + "\n"))) << stopped.err;
}

struct WrongRealloc {
  const char* name;
  const char* call;  // the program's argument, and the call the heap names
  bool traced;
};

void PrintTo(const WrongRealloc& c, std::ostream* os) { *os << c.name; }

class HeapWrongReallocTest : public testing::TestWithParam<WrongRealloc> {};

// The C library would abort with a line of its own, on either heap: the
// traced one records what realloc() hands out, the quiet one hands it on.
TEST_P(HeapWrongReallocTest, StopsWithTheLineOfAWrongRelease) {
#ifdef UNDER_SANITIZER
  GTEST_SKIP() << "a sanitizer's runtime brings its own realloc(), which the heap leaves alone";
#endif
  const WrongRealloc& c = GetParam();
  const Outcome result = run(c.traced ? TRACED_HEAP_PROGRAM : HEAP_PROGRAM, {c.call}, Stdout::Pipe);

  EXPECT_EQ(128 + SIGABRT, result.status);
  std::string lines = c.traced ? R"(heap: new\[\] #1, 8 bytes\n)" : "";
  lines += std::string("heap: ") + c.call + R"( of #1, which came from new\[\])";
#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
  lines += std::string(R"(, in \(anonymous namespace\)::)") + c.call +
           R"(_a_block_from_new_array\(\) at tests/heap/heap_program\.cpp:[0-9]+)";
#endif
  EXPECT_TRUE(std::regex_match(result.err, std::regex(lines + "\n"))) << result.err;
  EXPECT_EQ("", result.out);
}

INSTANTIATE_TEST_SUITE_P(OfABlockFromNewArray, HeapWrongReallocTest,
                         testing::Values(WrongRealloc{"Realloc", "realloc", false},
                                         WrongRealloc{"TracedRealloc", "realloc", true},
                                         WrongRealloc{"Reallocarray", "reallocarray", false},
                                         WrongRealloc{"TracedReallocarray", "reallocarray", true}),
                         [](const testing::TestParamInfo<WrongRealloc>& c) {
                           return c.param.name;
                         });

struct BadSetting {
  const char* setting;  // NAME=value
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* line;  // all that the heap writes
};

void PrintTo(const BadSetting& c, std::ostream* os) { *os << c.setting; }

class HeapBadSettingTest : public testing::TestWithParam<BadSetting> {};

// Each value, taken for a number, would end the run: here the second of the
// run's allocations fails or aborts, or a read before a block's start stops it.
TEST_P(HeapBadSettingTest, SaysSoInOneLineAndChangesNothingElse) {
  const bool blocks = std::string(GetParam().setting).find("BLOCKS") != std::string::npos;
  const std::string what = blocks ? "read-before-the-start" : "allocate";
  const Outcome result = run(HEAP_PROGRAM, {what}, Stdout::Pipe, {GetParam().setting});

  EXPECT_EQ(std::string(GetParam().line) + "\n", result.err);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(0, result.status);
}

INSTANTIATE_TEST_SUITE_P(
    NotANumberOrOutOfRange, HeapBadSettingTest,
    testing::Values(BadSetting{"CAR_AND_WHEELS_FAIL_ALLOCATION=abc",
                               "heap: CAR_AND_WHEELS_FAIL_ALLOCATION is not a number: abc"},
                    BadSetting{"CAR_AND_WHEELS_FAIL_ALLOCATION=2x",
                               "heap: CAR_AND_WHEELS_FAIL_ALLOCATION is not a number: 2x"},
                    BadSetting{"CAR_AND_WHEELS_ABORT_ALLOCATION=-2",
                               "heap: CAR_AND_WHEELS_ABORT_ALLOCATION is out of range: -2"},
                    BadSetting{
                        "CAR_AND_WHEELS_ABORT_RELEASE=99999999999999999999",
                        "heap: CAR_AND_WHEELS_ABORT_RELEASE is out of range: 99999999999999999999"},
                    BadSetting{"CAR_AND_WHEELS_BLOCKS_AT_START=2",
                               "heap: CAR_AND_WHEELS_BLOCKS_AT_START is out of range: 2"},
                    BadSetting{"CAR_AND_WHEELS_BLOCKS_AT_START=yes",
                               "heap: CAR_AND_WHEELS_BLOCKS_AT_START is not a number: yes"},
                    BadSetting{"CAR_AND_WHEELS_COUNT_LOOKS=2",
                               "heap: CAR_AND_WHEELS_COUNT_LOOKS is out of range: 2"}));

}  // namespace
