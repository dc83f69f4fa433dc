// Runs the built program as a user would and checks every byte it writes.
//
// Only the tests named Lesson... hold what the lesson prints: its transcript,
// its trace and its count of allocations, each against a file in tests/. Every
// other test here checks how the program behaves, against the program's own
// normal run, so an edit to the lesson that is sound fails only the Lesson
// tests, and each of those says which line changed.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstddef>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "lesson_programs.hpp"
#include "program_runner.hpp"

namespace {

std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The lessons print the same transcript, in tests/lessons/; each has its own
// traces, the second lesson's in modern/, the third's in shared_ownership/
std::string fixture(const std::string& name) { return file_text(FIXTURE_DIR "/" + name); }
std::string trace_fixture(const std::string& name) {
  return file_text(std::string(lesson::trace_dir) + "/" + name);
}

// The lines of `text`, each with its newline; a last line without one is kept
// as it is, so joining the lines gives `text` back.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

// The first `count` lines of `lines`, joined.
std::string first_lines(const std::vector<std::string>& lines, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
    text += lines[i];
  }
  return text;
}

// EXPECT_PRED_FORMAT2(SameLines, expected, actual) names the first line that
// differs and shows both versions of it, where EXPECT_EQ would print both
// texts whole.
testing::AssertionResult SameLines(const char* expected_expression, const char* actual_expression,
                                   const std::string& expected, const std::string& actual) {
  if (expected == actual) {
    return testing::AssertionSuccess();
  }
  const std::vector<std::string> want = lines_of(expected);
  const std::vector<std::string> got = lines_of(actual);
  std::size_t line = 0;
  while (line < want.size() && line < got.size() && want[line] == got[line]) {
    ++line;
  }
  const auto shown = [](const std::vector<std::string>& lines, std::size_t i) {
    return i < lines.size() ? testing::PrintToString(lines[i]) : std::string("(no more lines)");
  };
  return testing::AssertionFailure() << actual_expression << " differs from " << expected_expression
                                     << " at line " << line + 1 << " of " << want.size() << ":\n"
                                     << "  expected: " << shown(want, line) << "\n"
                                     << "  got:      " << shown(got, line) << "\n"
                                     << "(" << got.size() << " lines came)";
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool is_allocation(const std::string& heap_line) {
  return starts_with(heap_line, "heap: new #") || starts_with(heap_line, "heap: new[] #");
}

bool is_release(const std::string& heap_line) {
  return starts_with(heap_line, "heap: delete #") || starts_with(heap_line, "heap: delete[] #");
}

// The number of the block that a heap line names after its '#'.
std::size_t block_of(const std::string& heap_line) {
  return std::stoul(heap_line.substr(heap_line.find('#') + 1));
}

std::string without_newline(const std::string& line) {
  return line.empty() || line.back() != '\n' ? line : line.substr(0, line.size() - 1);
}

// The program's run with nothing done to it, which the tests of its behaviour
// compare with, read once from the plain program and from the traced one.
struct NormalRun {
  // Why no test can compare with the run, or empty: the traced run stops at a
  // fault, or the plain one fails, or differs from one run to the next.
  std::string problem;
  // Why the traced run's allocations and releases cannot be matched with the
  // plain run's lines, or empty.
  std::string trace_problem;
  std::string out;  // the plain program's standard output
  std::vector<std::string> lines;
  // For each allocation and release, in the order of the run, how many lines
  // of the output had been written before it.
  std::vector<std::size_t> lines_before_allocation;
  std::vector<std::size_t> lines_before_release;
  // The blocks given back before each allocation, in the order of the run.
  std::vector<std::vector<std::size_t>> released_before_allocation;
  // For each block, from #1 at [0], the line written just after it was made,
  // which is its constructor's, and the line written just before its
  // release, which is its destructor's; "" where a heap line comes there or
  // the run never releases it.
  std::vector<std::string> constructor_line;
  std::vector<std::string> destructor_line;
};

// Where two outputs first differ, for a message.
std::string first_difference(const std::string& first, const std::string& second) {
  const std::vector<std::string> a = lines_of(first);
  const std::vector<std::string> b = lines_of(second);
  std::size_t line = 0;
  while (line < a.size() && line < b.size() && a[line] == b[line]) {
    ++line;
  }
  const auto shown = [](const std::vector<std::string>& lines, std::size_t i) {
    return i < lines.size() ? testing::PrintToString(lines[i]) : std::string("(no more lines)");
  };
  return "at line " + std::to_string(line + 1) + ": " + shown(a, line) + " against " +
         shown(b, line);
}

// Reads where each allocation and release of the traced run on a terminal
// falls among its lines, into `normal`; returns the lines other than the
// heap's, which are what the program wrote.
std::string read_heap_events(const std::vector<std::string>& traced_lines, NormalRun& normal) {
  std::string written;
  std::size_t lines_written = 0;
  std::string previous;
  std::vector<std::size_t> released;
  for (const std::string& line : traced_lines) {
    if (is_allocation(line)) {
      normal.lines_before_allocation.push_back(lines_written);
      normal.released_before_allocation.push_back(released);
      normal.constructor_line.emplace_back();
      normal.destructor_line.emplace_back();
    } else if (is_release(line)) {
      normal.lines_before_release.push_back(lines_written);
      const std::size_t block = block_of(line);
      released.push_back(block);
      if (block >= 1 && block <= normal.destructor_line.size() &&
          !starts_with(previous, "heap: ")) {
        normal.destructor_line[block - 1] = previous;
      }
    } else if (!starts_with(line, "heap: ")) {
      if (is_allocation(previous)) {
        const std::size_t block = block_of(previous);
        if (block >= 1 && block <= normal.constructor_line.size()) {
          normal.constructor_line[block - 1] = line;
        }
      }
      written += line;
      ++lines_written;
    }
    previous = line;
  }
  return written;
}

NormalRun read_normal_run() {
  NormalRun normal;
  const Outcome plain = run(lesson::program, {}, Stdout::Pipe);
  const Outcome again = run(lesson::program, {}, Stdout::Pipe);
  normal.out = plain.out;
  normal.lines = lines_of(plain.out);

  // On a terminal each line goes out at its newline, so the heap's lines stand
  // where each allocation and release happens.
  const Outcome traced = run(lesson::traced_program, {}, Stdout::Terminal, {}, Stderr::WithStdout);
  const std::vector<std::string> traced_lines = lines_of(traced.out);
  const std::string last_line = traced_lines.empty() ? "" : without_newline(traced_lines.back());
  const std::string compared = "the program's own run, which this test compares with, ";
  // The heap's line names the fault, where a comparison would show only what
  // the fault happened to leave, which may change from run to run.
  if (traced.status != 0 && starts_with(last_line, "heap: ")) {
    normal.problem = compared + "stops at a fault on the debug heap: " + last_line;
  } else if (traced.status != 0) {
    normal.problem = compared + "ends with status " + std::to_string(traced.status) +
                     " on the debug heap, after the line " + testing::PrintToString(last_line);
  } else if (plain.status != 0 || !plain.err.empty()) {
    normal.problem = compared + "ends with status " + std::to_string(plain.status) +
                     " and writes " + testing::PrintToString(plain.err) + " on stderr";
  } else if (again.out != plain.out) {
    normal.problem = compared + "differs from one run to the next, " +
                     first_difference(plain.out, again.out) +
                     "; the debug heap stops at no fault in it";
  }
  if (!normal.problem.empty()) {
    return normal;
  }

  const std::string written = read_heap_events(traced_lines, normal);
  if (written != plain.out) {
    normal.trace_problem = compared + "prints other lines on the debug heap than off it, " +
                           first_difference(plain.out, written);
  }
  return normal;
}

const NormalRun& normal_run() {
  static const NormalRun normal = read_normal_run();
  return normal;
}

// A test that compares the program with its own normal run first makes sure
// that there is one.
class ComparedWithTheNormalRun : public testing::Test {
protected:
  void SetUp() override {
    if (!normal.problem.empty()) {
      FAIL() << normal.problem;
    }
  }

  const NormalRun& normal = normal_run();
};

// One that also needs to know where each allocation and release falls.
class ComparedWithTheNormalTrace : public ComparedWithTheNormalRun {
protected:
  void SetUp() override {
    ComparedWithTheNormalRun::SetUp();
    if (!HasFatalFailure() && !normal.trace_problem.empty()) {
      FAIL() << normal.trace_problem;
    }
  }
};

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

TEST(LessonTest, PrintsTheTranscript) {
  const Outcome result = run(lesson::program, {}, Stdout::Pipe);

  EXPECT_PRED_FORMAT2(SameLines, fixture("transcript.txt"), result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

TEST(LessonTest, MakesEightAllocationsAndReleasesEach) {
  const Outcome result = run(lesson::traced_program, {}, Stdout::Pipe);
  int allocations = 0;
  int releases = 0;
  for (const std::string& line : lines_of(result.err)) {
    allocations += is_allocation(line) ? 1 : 0;
    releases += is_release(line) ? 1 : 0;
  }

  EXPECT_EQ(8, allocations);
  EXPECT_EQ(8, releases);
}

struct TraceCase {
  Stdout destination;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* fixture;
};

void PrintTo(const TraceCase& c, std::ostream* os) { PrintTo(c.destination, os); }

class LessonTraceTest : public testing::TestWithParam<TraceCase> {};

// The heap writes its lines on stderr as each allocation and release happens,
// so with both streams in one place they stand between the transcript's lines
// in the order of events. They hold no addresses, so every run gives the same
// bytes.
TEST_P(LessonTraceTest, TracesEveryAllocationAndReleaseBetweenTheLines) {
  const Outcome result =
      run(lesson::traced_program, {}, GetParam().destination, {}, Stderr::WithStdout);

  EXPECT_PRED_FORMAT2(SameLines, trace_fixture(GetParam().fixture), result.out);
  EXPECT_EQ(0, result.status);
}

// A pipe holds the banner back until the car's first line, so there the car's
// allocation comes first; a terminal shows the banner at its newline.
INSTANTIATE_TEST_SUITE_P(BothStreamsTogether, LessonTraceTest,
                         testing::Values(TraceCase{Stdout::Pipe, "trace.txt"},
                                         TraceCase{Stdout::Terminal, "trace_on_a_terminal.txt"}),
                         [](const testing::TestParamInfo<TraceCase>& test) {
                           return destination_name(test.param.destination);
                         });

// The heap's lines on stderr, from a traced run on a pipe, must show each
// block made released once, and end with the line that says all were.
TEST(ProgramHeapTest, ReleasesEveryBlockItMadeExactlyOnce) {
  const Outcome result = run(lesson::traced_program, {}, Stdout::Pipe);
  const std::vector<std::string> heap_lines = lines_of(result.err);
  ASSERT_FALSE(heap_lines.empty()) << "the heap wrote nothing";

  std::map<std::size_t, int> releases;  // of each block made, by its number
  for (const std::string& line : heap_lines) {
    if (is_allocation(line)) {
      releases[block_of(line)] = 0;
    } else if (is_release(line)) {
      ++releases[block_of(line)];
    }
  }
  // The heap's last line comes first, since it names what went wrong.
  EXPECT_EQ("heap: all " + std::to_string(releases.size()) + " blocks were released\n",
            heap_lines.back());
  EXPECT_EQ(0, result.status);
  for (const auto& [block, count] : releases) {
    EXPECT_EQ(1, count) << "releases of #" << block;
  }
}

// With the very first allocation failing, the heap's last word must not count
// blocks that never were.
TEST(ProgramHeapTest, SaysThatNoBlockWasMadeWhenTheFirstAllocationFails) {
  const Outcome result =
      run(lesson::traced_program, {}, Stdout::Pipe, {"CAR_AND_WHEELS_FAIL_ALLOCATION=1"});
  const std::vector<std::string> heap_lines = lines_of(result.err);

  ASSERT_FALSE(heap_lines.empty()) << "the heap wrote nothing";
  EXPECT_EQ("heap: no block was made\n", heap_lines.back());
  EXPECT_EQ(1, result.status);
}

using TranscriptCase = std::tuple<std::vector<std::string>, Stdout>;

class ProgramTranscriptTest : public ComparedWithTheNormalRun,
                              public testing::WithParamInterface<TranscriptCase> {};

TEST_P(ProgramTranscriptTest, PrintsTheSameWhateverTheArgumentsAndDestination) {
  const Outcome result = run(lesson::program, std::get<0>(GetParam()), std::get<1>(GetParam()));

  EXPECT_PRED_FORMAT2(SameLines, normal.out, result.out);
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

class StandardBuildTest : public ComparedWithTheNormalRun,
                          public testing::WithParamInterface<const char*> {};

TEST_P(StandardBuildTest, PrintsWhatTheProgramPrints) {
  const Outcome result = run(GetParam(), {}, Stdout::Pipe);

  EXPECT_PRED_FORMAT2(SameLines, normal.out, result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

// Each build's file name ends in its standard, as in car_and_wheels_cxx11.
INSTANTIATE_TEST_SUITE_P(EveryStandard, StandardBuildTest,
                         testing::ValuesIn(lesson::standard_builds()),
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
  const Outcome result = run(lesson::program, {}, GetParam().destination);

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
// reports it, from what the normal run shows up to that allocation: what it
// had written by then, and then, as the car's constructor gives back what it
// had made, the destructor's line of each object made and not yet released,
// in the order they were made. The car's own storage, the first block, goes
// back without one, since its constructor never finished. Where the normal
// run never destroys such an object, as when it leaks the car, its line is
// not known, and the line that came there stands for it.
std::string out_of_memory_output(const NormalRun& normal, std::size_t failing,
                                 const std::string& got) {
  const std::size_t lines_before = normal.lines_before_allocation[failing - 1];
  const std::vector<std::string> got_lines = lines_of(got);
  std::string out = first_lines(normal.lines, lines_before);
  std::size_t line = lines_before;
  const std::vector<std::size_t>& released = normal.released_before_allocation[failing - 1];
  for (std::size_t block = 2; block < failing; ++block) {
    if (normal.constructor_line[block - 1].empty() ||
        std::find(released.begin(), released.end(), block) != released.end()) {
      continue;
    }
    if (!normal.destructor_line[block - 1].empty()) {
      out += normal.destructor_line[block - 1];
    } else if (line < got_lines.size()) {
      out += got_lines[line];
    } else {
      out += "(the destructor's line of #" + std::to_string(block) + ")\n";
    }
    ++line;
  }
  return out;
}

// A traced run whose n-th allocation fails: the heap's last line apart from
// the program's own on stderr.
struct OutOfMemoryRun {
  Outcome outcome;
  std::string last_heap_line;
  std::string errors;
};

OutOfMemoryRun run_out_of_memory_at(std::size_t failing) {
  OutOfMemoryRun result{run(lesson::traced_program, {}, Stdout::Pipe,
                            {"CAR_AND_WHEELS_FAIL_ALLOCATION=" + std::to_string(failing)}),
                        "", ""};
  for (const std::string& line : lines_of(result.outcome.err)) {
    if (starts_with(line, "heap: ")) {
      result.last_heap_line = line;
    } else {
      result.errors += line;
    }
  }
  return result;
}

// The traced heap's last line where every block made before the failing
// allocation went back.
std::string everything_released_before(std::size_t failing) {
  if (failing == 1) {
    return "heap: no block was made\n";
  }
  if (failing == 2) {
    return "heap: the 1 block was released\n";
  }
  return "heap: all " + std::to_string(failing - 1) + " blocks were released\n";
}

class ProgramOutOfMemoryTest : public ComparedWithTheNormalTrace {};

// On the traced heap, so that its last line says whether everything made
// before the failure went back. Each allocation that the normal run makes is
// made to fail in turn, and only those.
TEST_F(ProgramOutOfMemoryTest, ReportsOutOfMemoryAndExitsWithOneAtEachAllocation) {
  const std::size_t allocations = normal.lines_before_allocation.size();
  for (std::size_t failing = 1; failing <= allocations; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing) + " of " + std::to_string(allocations));
    const OutOfMemoryRun result = run_out_of_memory_at(failing);
    // The heap's last line comes first, since it names what went wrong.
    EXPECT_EQ(everything_released_before(failing), result.last_heap_line);
    EXPECT_PRED_FORMAT2(SameLines, out_of_memory_output(normal, failing, result.outcome.out),
                        result.outcome.out);
    EXPECT_EQ("car_and_wheels: out of memory\n", result.errors);
    EXPECT_EQ(1, result.outcome.status);
  }
}

class ProgramOutOfMemoryOrderTest : public ComparedWithTheNormalRun,
                                    public testing::WithParamInterface<Stdout> {};

// std::cerr is tied to std::cout, so the error line flushes the banner ahead
// of itself on every destination, a pipe and a file too.
TEST_P(ProgramOutOfMemoryOrderTest, ReportsOutOfMemoryAfterTheBanner) {
  const Outcome result = run(lesson::program_with_checking_allocator, {}, GetParam(),
                             {"CAR_AND_WHEELS_FAIL_ALLOCATION=1"}, Stderr::WithStdout);

  EXPECT_PRED_FORMAT2(SameLines, first_lines(normal.lines, 1) + "car_and_wheels: out of memory\n",
                      result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(1, result.status);
}

INSTANTIATE_TEST_SUITE_P(StderrWithStdout, ProgramOutOfMemoryOrderTest,
                         testing::Values(Stdout::Pipe, Stdout::File, Stdout::Terminal),
                         [](const testing::TestParamInfo<Stdout>& test) {
                           return destination_name(test.param);
                         });

// Where the heap ends a run abruptly: CAR_AND_WHEELS_ABORT_ALLOCATION=n or
// CAR_AND_WHEELS_ABORT_RELEASE=n.
enum class Event { Allocation, Release };

void PrintTo(Event event, std::ostream* os) {
  *os << (event == Event::Allocation ? "allocation" : "release");
}

struct AbruptEndCase {
  Event event;
  Stdout destination;
};

void PrintTo(const AbruptEndCase& c, std::ostream* os) {
  PrintTo(c.event, os);
  *os << ' ';
  PrintTo(c.destination, os);
}

class ProgramAbruptEndTest : public ComparedWithTheNormalTrace,
                             public testing::WithParamInterface<AbruptEndCase> {};

// A run that ends at once, as a crash would, still shows every line written
// before that point, because each line is flushed as it is written. Only the
// banner ends in a plain newline, not std::endl: a pipe holds it back until
// the next line, while on a terminal the C library sends each line at its
// newline. Each allocation or release that the normal run makes is tried in
// turn, and only those.
TEST_P(ProgramAbruptEndTest, KeepsEveryLineWrittenBeforeTheEnd) {
  const AbruptEndCase& c = GetParam();
  const std::vector<std::size_t>& lines_before =
      c.event == Event::Allocation ? normal.lines_before_allocation : normal.lines_before_release;
  const std::string setting = c.event == Event::Allocation ? "CAR_AND_WHEELS_ABORT_ALLOCATION="
                                                           : "CAR_AND_WHEELS_ABORT_RELEASE=";
  for (std::size_t number = 1; number <= lines_before.size(); ++number) {
    SCOPED_TRACE(testing::PrintToString(c.event) + " " + std::to_string(number) + " of " +
                 std::to_string(lines_before.size()));
    std::size_t lines_out = lines_before[number - 1];
    if (c.destination == Stdout::Pipe && lines_out == 1) {
      lines_out = 0;
    }
    const Outcome result = run(lesson::program_with_checking_allocator, {}, c.destination,
                               {setting + std::to_string(number)});

    EXPECT_PRED_FORMAT2(SameLines, first_lines(normal.lines, lines_out), result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(128 + SIGABRT, result.status);
  }
}

// On a terminal the banner is out before the car is made, on a pipe only with
// the car's first line.
INSTANTIATE_TEST_SUITE_P(EveryAllocationAndRelease, ProgramAbruptEndTest,
                         testing::Values(AbruptEndCase{Event::Allocation, Stdout::Pipe},
                                         AbruptEndCase{Event::Allocation, Stdout::Terminal},
                                         AbruptEndCase{Event::Release, Stdout::Pipe}),
                         [](const testing::TestParamInfo<AbruptEndCase>& test) {
                           return "Each" + identifier(testing::PrintToString(test.param.event)) +
                                  "_" + destination_name(test.param.destination);
                         });

// The ways in which the README's "Errors" says a run short of memory ends.
enum class Ending { NotStarted, Normal, OutOfMemory, Terminated, Other };

void PrintTo(Ending ending, std::ostream* os) {
  switch (ending) {
    case Ending::NotStarted:
      *os << "did not start";
      break;
    case Ending::Normal:
      *os << "ran normally";
      break;
    case Ending::OutOfMemory:
      *os << "reported out of memory";
      break;
    case Ending::Terminated:
      *os << "was terminated";
      break;
    case Ending::Other:
      *os << "ended in another way";
      break;
  }
}

Ending ending_of(const NormalRun& normal, const Outcome& result) {
  if (result.out == normal.out && result.err.empty() && result.status == 0) {
    return Ending::Normal;
  }
  const std::size_t allocations = normal.lines_before_allocation.size();
  for (std::size_t failing = 1; failing <= allocations; ++failing) {
    if (result.out == out_of_memory_output(normal, failing, result.out) &&
        result.err == "car_and_wheels: out of memory\n" && result.status == 1) {
      return Ending::OutOfMemory;
    }
  }
  // An allocation can fail only before the line that follows the last one.
  for (std::size_t lines = 0; allocations > 0 && lines <= normal.lines_before_allocation.back();
       ++lines) {
    if (result.out == first_lines(normal.lines, lines) &&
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

class ProgramAddressSpaceTest : public ComparedWithTheNormalTrace {
protected:
  Ending ending_with_address_space(long kilobytes) {
    const Outcome result =
        run(ADDRESS_SPACE_LIMIT, {std::to_string(kilobytes), lesson::program}, Stdout::Pipe);
    const Ending ending = ending_of(normal, result);
    EXPECT_NE(Ending::Other, ending)
        << "with " << kilobytes << " kB: status " << result.status << "\nstdout:\n"
        << result.out << "stderr:\n"
        << result.err;
    return ending;
  }
};

// Every limit is tried from the smallest at which the program starts up to one
// at which it runs normally, a page at a time, so the test holds on any machine
// and with any C++ runtime, whichever of the endings each limit gives.
TEST_F(ProgramAddressSpaceTest, EndsAsDocumentedAtEveryLimitUntilItRunsNormally) {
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
