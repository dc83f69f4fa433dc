// The heap as a shared library, preloaded into programs built outside the
// project with g++ -g and nothing of the heap's: each test builds its
// program from tests/heap/own_programs/ into a directory of its own, and runs it
// there, as a learner would.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.hpp"
#include "source_lines.hpp"

namespace {

constexpr const char* quiet_heap = QUIET_HEAP;
constexpr const char* tracing_heap = TRACING_HEAP;

class PreloadedHeapTest : public testing::Test {
protected:
  void SetUp() override {
    std::string name = (std::filesystem::temp_directory_path() / "own_program_XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(name.data()));
    folder_ = name;
  }

  void TearDown() override {
    std::filesystem::current_path(PROJECT_ROOT);
    std::filesystem::remove_all(folder_);
  }

  // Copies the program's source into the test's folder and builds it there,
  // from there, with `g++ -g <flags> -o <output> <name>.cpp`, or another
  // compiler.
  std::string build(const std::string& name, std::vector<std::string> flags = {},
                    const std::string& output = "", const char* compiler = GXX) {
    const std::string built_file = output.empty() ? name : output;
    std::filesystem::copy_file(OWN_PROGRAMS "/" + name + ".cpp", folder_ / (name + ".cpp"));
    std::filesystem::current_path(folder_);
    flags.insert(flags.begin(), "-g");
    flags.insert(flags.end(), {"-o", built_file, name + ".cpp"});
    const Outcome built = run(compiler, flags, Stdout::Pipe);
    EXPECT_EQ(0, built.status) << built.err;
    return (folder_ / built_file).string();
  }

  // Runs `program` from `directory` with LD_PRELOAD=`libraries`.
  static Outcome run_preloaded(const std::string& program, const std::string& libraries,
                               const std::filesystem::path& directory) {
    std::filesystem::current_path(directory);
    return run(program, {}, Stdout::Pipe, {"LD_PRELOAD=" + libraries});
  }

  std::filesystem::path folder_;
};

struct DanglingCase {
  const char* name;
  const char* compiler;  // "" where it is not installed
  std::vector<std::string> flags;
  bool from_the_programs_folder;  // or from the root, above it
};

void PrintTo(const DanglingCase& c, std::ostream* os) { *os << c.name; }

class DanglingReferenceTest : public PreloadedHeapTest,
                              public testing::WithParamInterface<DanglingCase> {};

// The read happens in std::accumulate and the vector's iterators, in the
// library's headers; optimized, all of it is inlined into main(). Either way
// the line named is the one in the program that called them. The file is
// named from the directory the program runs in where it lies under it, and
// as the compiler recorded it elsewhere.
TEST_P(DanglingReferenceTest, IsNamedAtTheProgramsOwnLine) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so its lines name no line of code";
#endif
  const DanglingCase& c = GetParam();
  if (*c.compiler == '\0') {
    GTEST_SKIP() << "the compiler is not installed";
  }
  const std::string program = build("dangling_reference", c.flags, "", c.compiler);
  const std::filesystem::path from = c.from_the_programs_folder ? folder_ : "/";
  const std::string file =
      c.from_the_programs_folder ? std::string("dangling_reference.cpp") : program + ".cpp";

  const Outcome result = run_preloaded(program, quiet_heap, from);

  EXPECT_EQ("heap: a read of #1 after its release, in main() at " + file + ":15\n", result.err);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(128 + SIGABRT, result.status);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, DanglingReferenceTest,
    testing::Values(DanglingCase{"NotOptimized", GXX, {"-O0"}, true},
                    DanglingCase{"Optimized", GXX, {"-O2"}, true},
                    DanglingCase{"RunFromElsewhere", GXX, {"-O0"}, false},
                    // clang names the library's headers by a path
                    // through its own directory, with ".." in it.
                    DanglingCase{"OptimizedByClang", CLANGXX, {"-O2", "-gdwarf-aranges"}, true},
                    // libc++'s runtime calls syscall() inside its guard of a
                    // static, and the heap's syscall() takes no such guard.
                    DanglingCase{"OptimizedByClangWithLibcxx",
                                 CLANGXX_WITH_LIBCXX,
                                 {"-O2", "-gdwarf-aranges", "-stdlib=libc++"},
                                 true}),
    [](const testing::TestParamInfo<DanglingCase>& test) { return test.param.name; });

struct LostCase {
  const char* name;
  const char* compiler;  // "" where it is not installed
  std::vector<std::string> flags;
  std::string when;  // the block was lost
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostAtALineTest : public PreloadedHeapTest, public testing::WithParamInterface<LostCase> {};

// The heap steps through the lines of any program built with -g, from its
// line tables; it finds a line's place through the table of address ranges,
// which clang leaves out unless asked, and where it finds none it says why.
TEST_P(LostAtALineTest, NamesTheLineOrSaysWhyItCannot) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it steps through no line";
#endif
  const LostCase& c = GetParam();
  if (*c.compiler == '\0') {
    GTEST_SKIP() << "the compiler is not installed";
  }
  const std::string program = build("lost_at_a_line", c.flags, "", c.compiler);

  const Outcome result = run_preloaded(program, tracing_heap, folder_);

  EXPECT_EQ(std::string("heap: new #1, 4 bytes\n"
                        "heap: #1 was lost ") +
                c.when +
                ", new of 4 bytes\n"
                "heap: #1 was never released, new of 4 bytes; it was lost " +
                c.when + "\n",
            result.err);
  EXPECT_EQ("the wheel is forgotten\n", result.out);
  EXPECT_EQ(0, result.status);
}

// The program runs in a folder of its own, where the heap names its file alone.
std::string at_the_line() {
  return "at the line in forget_the_wheel() at lost_at_a_line.cpp:" +
         std::to_string(marked_line("tests/heap/own_programs/lost_at_a_line.cpp", "forgotten"));
}

INSTANTIATE_TEST_SUITE_P(
    Builds, LostAtALineTest,
    testing::Values(
        LostCase{"ByClangWithoutAddressRanges",
                 CLANGXX,
                 {"-O0"},
                 "at a line of the program's own code (no line: built without the "
                 "debug information the heap reads)"},
        LostCase{"ByClangWithAddressRanges", CLANGXX, {"-O0", "-gdwarf-aranges"}, at_the_line()},
        LostCase{"ByGxx", GXX, {"-O0"}, at_the_line()}),
    [](const testing::TestParamInfo<LostCase>& test) { return test.param.name; });

struct SameBytesCase {
  const char* name;
  const char* compiler;  // "" where it is not installed
  std::vector<std::string> flags;
  const char* line;   // the marker of the line that lost the coroutine's frame, "" for at exit
  const char* bytes;  // the frame's size, as the compiler lays it out
  bool optimized;     // and the compiler says so in the debug information, as g++ does
};

void PrintTo(const SameBytesCase& c, std::ostream* os) { *os << c.name; }

// The heap's lines on the frame: made, lost at its line or at exit, and
// never released, after the one that says the program was optimized, where
// the debug information tells.
std::string lines_of_the_frame_left(const SameBytesCase& c) {
  const std::string when =
      *c.line == '\0'
          ? std::string("at exit")
          : "at the line in main() at leaked_coroutine.cpp:" +
                std::to_string(marked_line("tests/heap/own_programs/leaked_coroutine.cpp", c.line));
  const std::string size = std::string(c.bytes) + " bytes";
  std::string lines = c.optimized ? "heap: leaked_coroutine was built with optimization, so some"
                                    " of its lines are merged or left out and some variables have"
                                    " no value at a line; -O0 keeps them all\n"
                                  : "";
  lines += "heap: new #1, " + size + "\n";
  if (*c.line != '\0') {
    lines += "heap: #1 was lost " + when + ", new of " + size + "\n";
  }
  return lines + "heap: #1 was never released, new of " + size + "; it was lost " + when + "\n";
}

class SameBytesTest : public PreloadedHeapTest,
                      public testing::WithParamInterface<SameBytesCase> {};

// A program without threads whose behaviour depends on no address writes the
// same bytes every run, with the addresses of its stack, its libraries and
// the heap's pages different each time.
TEST_P(SameBytesTest, WritesTheSameBytesEveryRun) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it steps through no line";
#endif
  const SameBytesCase& c = GetParam();
  if (*c.compiler == '\0') {
    GTEST_SKIP() << "the compiler is not installed";
  }
  std::vector<std::string> flags = c.flags;
  flags.emplace_back("-std=c++20");
  const std::string program = build("leaked_coroutine", flags, "", c.compiler);
  const std::string expected = lines_of_the_frame_left(c);

  const Outcome first = run_preloaded(program, tracing_heap, folder_);
  EXPECT_EQ(expected, first.err);
  EXPECT_EQ("21\nthe counter is forgotten\n", first.out);
  EXPECT_EQ(0, first.status);
  std::vector<std::string> later;
  for (int again = 2; again <= 5; ++again) {
    const Outcome rerun = run_preloaded(program, tracing_heap, folder_);
    later.push_back(rerun.err + rerun.out);
  }
  EXPECT_EQ(std::vector<std::string>(4, first.err + first.out), later);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, SameBytesTest,
    testing::Values(
        SameBytesCase{"ByGxx", GXX, {"-O0"}, "frame-forgotten", "56", false},
        // Optimized, the frame's pointer outlives the line that
        // drops it, in a register, until main returns.
        SameBytesCase{"OptimizedByGxx", GXX, {"-O2"}, "", "56", true},
        SameBytesCase{
            "ByClang", CLANGXX, {"-O0", "-gdwarf-aranges"}, "frame-forgotten", "32", false},
        // Optimized, the frame's pointer is dropped after its last
        // use, before the line that drops it. clang++ 14 records no flags.
        SameBytesCase{
            "OptimizedByClang", CLANGXX, {"-O2", "-gdwarf-aranges"}, "sum-printed", "32", false}),
    [](const testing::TestParamInfo<SameBytesCase>& test) { return test.param.name; });

// Its sized delete, which the program leaves to the standard library, would
// otherwise reach the heap's, with blocks the heap never handed out.
TEST_F(PreloadedHeapTest, LeavesNewAndDeleteToAProgramsOwnAndSaysSoOnce) {
  const std::string program = build("own_operator_new");

  for (const char* heap : {quiet_heap, tracing_heap}) {
    const Outcome result = run_preloaded(program, heap, folder_);

    EXPECT_EQ(
        "heap: the program has an operator new of its own, so the heap leaves new and delete to "
        "it\n",
        result.err)
        << heap;
    EXPECT_EQ("2 allocations\n", result.out) << heap;
    EXPECT_EQ(0, result.status) << heap;
  }
}

// The allocator loaded after the heap says when its block comes back; the C
// library's free() would abort at a block it never handed out.
TEST_F(PreloadedHeapTest, HandsOtherMemoryOnToTheFreeThatComesAfterIt) {
  const std::string program = build("malloc_and_free");
  const std::string arena = build("arena", {"-shared", "-fPIC"}, "libarena.so");

  const Outcome result = run_preloaded(program, std::string(quiet_heap) + ":" + arena, folder_);

  EXPECT_EQ("arena: the block of 12345 bytes came back\n", result.err);
  EXPECT_EQ(0, result.status);
}

// The shell the program starts gets the tracing heap too, and makes no block:
// it writes nothing, and the program's own report stays whole.
TEST_F(PreloadedHeapTest, ReportsOnlyFromTheProcessThatMadeBlocks) {
  const std::string program = build("starts_a_shell");

  const Outcome result = run_preloaded(program, tracing_heap, folder_);

  EXPECT_EQ(
      "heap: new #1, 4 bytes\n"
      "heap: new #2, 8 bytes\n"
      "heap: delete #2\n"
      "heap: delete #1\n"
      "heap: all 2 blocks were released\n",
      result.err);
  EXPECT_EQ("the shell ran\n", result.out);
  EXPECT_EQ(0, result.status);
}

// The shell inherits the setting of the drawing with the heap, and finds the
// page taken: the page is the program's alone, whole, with its four steps.
TEST_F(PreloadedHeapTest, LeavesTheDrawingToTheProgramThatStartsAShell) {
  const std::string program = build("starts_a_shell");
  const std::string page = (folder_ / "run.html").string();

  std::filesystem::current_path(folder_);
  const Outcome result =
      run(program, {}, Stdout::Pipe,
          {"LD_PRELOAD=" + std::string(tracing_heap), "CAR_AND_WHEELS_DRAWING=" + page});

  EXPECT_EQ(0, result.status) << result.err;
  std::ifstream file(page, std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_NE(written.find("<script>P(\"starts_a_shell\")"), std::string::npos);
  EXPECT_EQ(written.find("<script>P(\"sh\")"), std::string::npos);
  EXPECT_EQ(written.find('\0'), std::string::npos);
  EXPECT_NE(written.find("<script>E(4,\"delete\",1,4,"), std::string::npos);
}

// Run by a shell with settings exported, as `sh -c` runs it: the shell, and
// the one that the program starts, reach the heap too and make no block. Only
// the program says anything, and what it says alone, each line once.
TEST_F(PreloadedHeapTest, SaysWhatItSaysAloneWhenAShellRunsIt) {
  const std::string program = build("starts_a_shell");
  const std::vector<std::string> settings{"LD_PRELOAD=" + std::string(tracing_heap),
                                          "CAR_AND_WHEELS_LINE_STEPS=7",
                                          "CAR_AND_WHEELS_COUNT_LOOKS=1"};

  const Outcome alone = run(program, {}, Stdout::Pipe, settings);
  const Outcome in_a_shell = run("/bin/sh", {"-c", program}, Stdout::Pipe, settings);

  EXPECT_EQ(
      "heap: CAR_AND_WHEELS_LINE_STEPS is out of range: 7\n"
      "heap: new #1, 4 bytes\n"
      "heap: new #2, 8 bytes\n"
      "heap: delete #2\n"
      "heap: delete #1\n"
      "heap: 4 of 4 calls were looked at\n"
      "heap: all 2 blocks were released\n",
      alone.err);
  EXPECT_EQ(alone.err, in_a_shell.err);
  EXPECT_EQ("the shell ran\n", in_a_shell.out);
  EXPECT_EQ(0, in_a_shell.status);
}

// The shell that runs the program starts first and makes no block: it leaves
// the page to the program, which takes it at its first block.
TEST_F(PreloadedHeapTest, DrawsTheProgramThatAShellRuns) {
  const std::string program = build("starts_a_shell");
  const std::string page = (folder_ / "run.html").string();

  std::filesystem::current_path(folder_);
  const Outcome result =
      run("/bin/sh", {"-c", program}, Stdout::Pipe,
          {"LD_PRELOAD=" + std::string(tracing_heap), "CAR_AND_WHEELS_DRAWING=" + page});

  EXPECT_EQ(0, result.status) << result.err;
  std::ifstream file(page, std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto count = [&written](const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = written.find(part); at != std::string::npos;
         at = written.find(part, at + 1)) {
      ++found;
    }
    return found;
  };
  // One head, the program's, its four steps and its end.
  EXPECT_EQ((std::vector<std::size_t>{1, 1, 4, 1}),
            (std::vector<std::size_t>{count("<script>P("), count("<script>P(\"starts_a_shell\")"),
                                      count("<script>E("), count("<script>X(\"exit\")")}));
}

}  // namespace
