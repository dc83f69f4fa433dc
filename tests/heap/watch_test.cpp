// heap/watch, the one command that builds a learner's own program and runs it
// on the tracing heap, drawn: each test copies the program of two files in
// tests/heap/watched/ into a folder of its own and runs the command there, as a
// learner would, on the tracing heap of this build, with no browser.
#include <unistd.h>

#include <algorithm>
#include <csignal>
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

constexpr const char* watch = PROJECT_ROOT "/heap/watch";
constexpr const char* program_files = PROJECT_ROOT "/tests/heap/watched";

// Its error is at line 3, column 1.
constexpr const char* not_compiled = "int main() {\n  int wheels = \n}\n";

class WatchTest : public testing::Test {
protected:
  void SetUp() override {
    std::string name = (std::filesystem::temp_directory_path() / "watch_XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(name.data()));
    folder_ = name;
    for (const char* file : {"list.cpp", "node.cpp", "node.hpp"}) {
      std::filesystem::copy_file(std::string(program_files) + "/" + file, folder_ / file);
    }
    std::filesystem::current_path(folder_);
  }

  void TearDown() override {
    std::filesystem::current_path(PROJECT_ROOT);
    std::filesystem::remove_all(folder_);
  }

  void write(const std::string& file, const std::string& text) const {
    std::ofstream(folder_ / file) << text;
  }

  // Runs `command` from the test's folder, on this build's tracing heap,
  // with `environment` on top of what every run gets: no browser, g++, no
  // flags of the test's own, and the C locale's quotes in what the system says.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the command's words, and its settings
  static Outcome run_watch(const std::vector<std::string>& args,
                           std::vector<std::string> environment = {},
                           const std::string& command = watch) {
    std::vector<std::string> all = {
        "BROWSER=none",
        std::string("CXX=") + GXX,
        "CXXFLAGS=",
        "LDLIBS=",
        "LC_ALL=C",
        "WATCH_BUILD=" + std::filesystem::path(TRACING_HEAP).parent_path().string()};
    all.insert(all.end(), environment.begin(), environment.end());
    return run(command, args, Stdout::Pipe, all);
  }

  std::filesystem::path folder_;
};

constexpr const char* optimized_line =
    "heap: list was built with optimization, so some of its lines are merged or left out and"
    " some variables have no value at a line; -O0 keeps them all\n";

struct ProgramCase {
  const char* name;
  const char* compiler;  // "" where it is not installed
  const char* flags;     // CXXFLAGS
  bool says_optimized;   // as the compiler records its flags, which g++ does
  // The marker of the line in node.cpp that each of #1, #2 and #3 is lost at.
  std::vector<std::string> lost_at;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

// "#1", "#2 and #3", "#1, #2 and #3"
std::string blocks(const std::vector<std::string>& numbers) {
  std::string all = numbers.front();
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    all += (i + 1 == numbers.size() ? " and " : ", ") + numbers[i];
  }
  return all;
}

// The heap's lines of the losses, the line that comes first in the run first.
std::string lines_of_the_losses(const ProgramCase& c) {
  const std::vector<std::string> numbers = {"#1", "#2", "#3"};
  std::string lines;
  for (const char* marker : {"list-cut", "cut-returns"}) {
    std::vector<std::string> lost;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      if (c.lost_at[i] == marker) {
        lost.push_back(numbers[i]);
      }
    }
    if (!lost.empty()) {
      lines += "heap: " + blocks(lost) + (lost.size() == 1 ? " was" : " were") +
               " lost at the line in cut_after_first(Node*) at node.cpp:" +
               std::to_string(marked_line("tests/heap/watched/node.cpp", marker)) +
               (lost.size() == 1 ? ", new of 16 bytes\n" : ", new of 16 bytes each\n");
    }
  }
  lines += "heap: delete #4\n";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    lines += "heap: " + numbers[i] +
             " was never released, new of 16 bytes; it was lost at the line in"
             " cut_after_first(Node*) at node.cpp:" +
             std::to_string(marked_line("tests/heap/watched/node.cpp", c.lost_at[i])) + "\n";
  }
  return lines;
}

class WatchProgramTest : public WatchTest, public testing::WithParamInterface<ProgramCase> {};

// The program of two files is built, run with its argument on the heap, its
// page drawn beside it, and the heap's lines name the line of either file.
TEST_P(WatchProgramTest, BuildsRunsAndDrawsAProgramOfTwoFiles) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so its lines name no line of code";
#endif
  const ProgramCase& c = GetParam();
  if (*c.compiler == '\0') {
    GTEST_SKIP() << "the compiler is not installed";
  }

  const Outcome result =
      run_watch({"list.cpp", "node.cpp", "--", "4"},
                {std::string("CXX=") + c.compiler, std::string("CXXFLAGS=") + c.flags});

  EXPECT_EQ("watch: built watch/list; the page of its run goes to watch/list.html\n" +
                std::string(c.says_optimized ? optimized_line : "") +
                "heap: new #1, 16 bytes\n"
                "heap: new #2, 16 bytes\n"
                "heap: new #3, 16 bytes\n"
                "heap: new #4, 16 bytes\n" +
                lines_of_the_losses(c) +
                "watch: list exited with status 0\n"
                "watch: the page is watch/list.html (BROWSER is none, so no browser opens it)\n",
            result.err);
  EXPECT_EQ("4\n3\n2\n1\n", result.out);
  EXPECT_EQ(0, result.status);
  std::ifstream page(folder_ / "watch/list.html");
  std::string head(15, '\0');
  page.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ("<!doctype html>", head);
  EXPECT_EQ(0, access((folder_ / "watch/list").c_str(), X_OK));
}

INSTANTIATE_TEST_SUITE_P(
    Builds, WatchProgramTest,
    testing::Values(
        ProgramCase{"ByGxx", GXX, "", false, {"list-cut", "list-cut", "list-cut"}},
        ProgramCase{"OptimizedByGxx", GXX, "-O2", true, {"list-cut", "list-cut", "list-cut"}},
        ProgramCase{"ByClang", CLANGXX, "", false, {"list-cut", "list-cut", "list-cut"}},
        // clang++ 14 records no flags in the debug information.
        // Optimized, a copy of #1, the last node printed, outlives the
        // cut by one line.
        ProgramCase{
            "OptimizedByClang", CLANGXX, "-O2", false, {"cut-returns", "list-cut", "list-cut"}}),
    [](const testing::TestParamInfo<ProgramCase>& test) { return test.param.name; });

// The heap's lines that say a module was built with optimization.
std::vector<std::string> optimized_modules(const std::string& errors) {
  std::vector<std::string> said;
  std::string::size_type start = 0;
  for (std::string::size_type end = errors.find('\n'); end != std::string::npos;
       start = end + 1, end = errors.find('\n', start)) {
    const std::string line = errors.substr(start, end + 1 - start);
    if (line.find(" was built with optimization") != std::string::npos) {
      said.push_back(line);
    }
  }
  return said;
}

struct ModuleCase {
  const char* name;
  const char* program_flags;
  const char* library_flags;
  std::vector<std::string> said;  // the modules named, in order
};

void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.name; }

class WatchModulesTest : public WatchTest, public testing::WithParamInterface<ModuleCase> {};

// node.cpp as a library of the program's own, which the program is linked
// with: each module is said once, where its own units were optimized.
TEST_P(WatchModulesTest, SaysOnceForEachModuleBuiltWithOptimization) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it steps through no line";
#endif
  const ModuleCase& c = GetParam();
  const Outcome library =
      run(GXX, {"-g", c.library_flags, "-shared", "-fPIC", "-o", "libnode.so", "node.cpp"},
          Stdout::Pipe);
  ASSERT_EQ(0, library.status) << library.err;

  const Outcome result =
      run_watch({"list.cpp", "--", "4"}, {std::string("CXXFLAGS=") + c.program_flags,
                                          "LDLIBS=-L. -lnode -Wl,-rpath," + folder_.string()});

  std::vector<std::string> said(c.said.size());
  std::transform(c.said.begin(), c.said.end(), said.begin(), [](const std::string& module) {
    return "heap: " + module +
           " was built with optimization, so some of its lines are merged or left out and some"
           " variables have no value at a line; -O0 keeps them all\n";
  });
  EXPECT_EQ(said, optimized_modules(result.err));
  EXPECT_EQ("4\n3\n2\n1\n", result.out);
  EXPECT_EQ(0, result.status);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, WatchModulesTest,
    testing::Values(ModuleCase{"BothOptimized", "-O2", "-O2", {"list", "libnode.so"}},
                    ModuleCase{"TheProgramOptimized", "-O2", "-O0", {"list"}},
                    ModuleCase{"TheLibraryOptimized", "-O0", "-O2", {"libnode.so"}},
                    ModuleCase{"NeitherOptimized", "-O0", "-O0", {}}),
    [](const testing::TestParamInfo<ModuleCase>& test) { return test.param.name; });

// A fault the heap stops at ends the program by SIGABRT, and watch ends
// with the status a shell gives it, saying so in place of the shell's word.
TEST_F(WatchTest, EndsWithTheStatusOfAProgramTheHeapStops) {
  std::filesystem::copy_file(PROJECT_ROOT "/tests/heap/own_programs/dangling_reference.cpp",
                             folder_ / "dangling_reference.cpp");

  const Outcome result = run_watch({"dangling_reference.cpp"});

  const std::string where =
#ifdef HEAP_NAMES_THE_CODE
      ", in main() at dangling_reference.cpp:15";
#else
      "";
#endif
  EXPECT_EQ(
      "watch: built watch/dangling_reference; the page of its run goes to"
      " watch/dangling_reference.html\n"
      "heap: new #1, 24 bytes\n"
      "heap: new #2, 12 bytes\n"
      "heap: delete #2\n"
      "heap: delete #1\n"
      "heap: a read of #1 after its release" +
          where +
          "\n"
          "watch: dangling_reference was ended by SIGABRT (status 134)\n"
          "watch: the page is watch/dangling_reference.html (BROWSER is none, so no browser opens"
          " it)\n",
      result.err);
  EXPECT_EQ(128 + SIGABRT, result.status);
}

// A program that makes no block is not drawn; its status is watch's.
TEST_F(WatchTest, EndsWithTheStatusOfAProgramThatMakesNoBlock) {
  write("status.cpp", "int main() { return 3; }\n");

  const Outcome result = run_watch({"status.cpp"});

  EXPECT_EQ(
      "watch: built watch/status; the page of its run goes to watch/status.html\n"
      "watch: status exited with status 3\n"
      "watch: there is no page of the run: the heap writes it as the program makes its first"
      " block\n",
      result.err);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(3, result.status);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "watch/status.html"));
}

struct BrokenCase {
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> broken;  // those with an error
  const char* said;                 // watch's line
};

// The files that the compiler's errors name, at the line and column of the
// error they were written with.
std::vector<std::string> files_with_errors(const std::string& errors,
                                           const std::vector<std::string>& files) {
  std::vector<std::string> found;
  std::copy_if(files.begin(), files.end(), std::back_inserter(found),
               [&errors](const std::string& file) {
                 return errors.find(file + ":3:1: error: ") != std::string::npos;
               });
  return found;
}

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class WatchBrokenTest : public WatchTest, public testing::WithParamInterface<BrokenCase> {};

// Every file is compiled, so that all the errors show, each compiler's
// own, and one line names those that did not compile; nothing is run.
TEST_P(WatchBrokenTest, NamesTheFilesThatDoNotCompileAfterTheirErrors) {
  const BrokenCase& c = GetParam();
  write("wheel.cpp", not_compiled);
  write("car.cpp", not_compiled);

  const Outcome result = run_watch(c.files);

  const std::string said = std::string("watch: ") + c.said + "\n";
  ASSERT_GE(result.err.size(), said.size());
  EXPECT_EQ(said, result.err.substr(result.err.size() - said.size()));
  EXPECT_EQ(c.broken, files_with_errors(result.err, c.files));
  EXPECT_EQ(std::string::npos, result.err.find("watch: built"));
  EXPECT_EQ("", result.out);
  EXPECT_EQ(125, result.status);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WatchBrokenTest,
    testing::Values(
        BrokenCase{"One", {"list.cpp", "wheel.cpp"}, {"wheel.cpp"}, "wheel.cpp does not compile"},
        BrokenCase{"Two",
                   {"wheel.cpp", "node.cpp", "car.cpp"},
                   {"wheel.cpp", "car.cpp"},
                   "wheel.cpp and car.cpp do not compile"}),
    [](const testing::TestParamInfo<BrokenCase>& test) { return test.param.name; });

struct UnstartedCase {
  const char* name;
  const char* flags;  // CXXFLAGS
  const char* said;   // what the system and watch say
};

void PrintTo(const UnstartedCase& c, std::ostream* os) { *os << c.name; }

class WatchUnstartedTest : public WatchTest, public testing::WithParamInterface<UnstartedCase> {};

// A program that the system cannot start, or that it would start without
// the heap, is never run: the program would print nothing, or run twice.
TEST_P(WatchUnstartedTest, SaysWhyTheProgramDoesNotStartOnTheHeap) {
  const UnstartedCase& c = GetParam();

  const Outcome result = run_watch({"list.cpp", "node.cpp"}, {std::string("CXXFLAGS=") + c.flags});

  EXPECT_EQ(c.said, result.err);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(125, result.status);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, WatchUnstartedTest,
    testing::Values(UnstartedCase{"WithoutItsLoader", "-Wl,--dynamic-linker=/nonexistent/ld.so",
                                  "env: 'watch/list': No such file or directory\n"
                                  "watch: watch/list does not start\n"},
                    UnstartedCase{"LinkedStatically", "-static",
                                  "watch: watch/list is linked statically, so the heap cannot be"
                                  " preloaded into it\n"}),
    [](const testing::TestParamInfo<UnstartedCase>& test) { return test.param.name; });

// A copy of the project without a build: watch finds the heap beside itself,
// and says how to build it there, before it compiles anything.
TEST_F(WatchTest, SaysHowToBuildTheHeapWhereItIsNotBuilt) {
  const std::filesystem::path project = folder_ / "project";
  std::filesystem::create_directories(project / "heap");
  std::filesystem::copy_file(watch, project / "heap/watch");

  const Outcome result =
      run_watch({"list.cpp", "node.cpp"}, {"WATCH_BUILD="}, (project / "heap/watch").string());

  EXPECT_EQ("watch: the tracing heap is not built; in " + project.string() +
                " run: cmake --preset default && cmake --build --preset default --target"
                " car_and_wheels_heap_trace\n",
            result.err);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(125, result.status);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "watch"));
}

}  // namespace
