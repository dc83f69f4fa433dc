// The drawing of a traced run, as headless Chromium shows it: what each step
// draws and lists, how a run that ends early still leaves a page, and that
// the setting changes nothing the run itself prints.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.hpp"
#include "source_lines.hpp"

namespace {

// CTest runs each test in a process of its own, several at once: each
// process writes its own pages.
std::string page_path(const std::string& name) {
  return ::testing::TempDir() + "drawing_test_" + std::to_string(getpid()) + "_" + name + ".html";
}

// Long runs print more than a pipe holds before it is read: those send both
// streams to one pipe.
Outcome drawn(const char* program, const std::vector<std::string>& args, const std::string& page,
              Stderr errors = Stderr::Apart, const std::vector<std::string>& settings = {}) {
  std::vector<std::string> environment{"CAR_AND_WHEELS_DRAWING=" + page};
  environment.insert(environment.end(), settings.begin(), settings.end());
  return run(program, args, Stdout::Pipe, environment, errors);
}

struct Shown {
  std::vector<std::string> lines;
  int status = -1;
  bool no_browser() const { return status == 77; }
};

// What a script of heap/drawing/ prints of the page at `step`.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the script, then its arguments
Shown printed_by(const char* script, const std::string& page, const std::string& step) {
  const std::string command = std::string("bash ") + script + " '" + page + "' " + step;
  Shown shown;
  FILE* pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c): the command is the test's own
  if (pipe == nullptr) {
    return shown;
  }
  std::string line;
  for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
    if (c == '\n') {
      shown.lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  const int status = pclose(pipe);
  shown.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return shown;
}

// What the page shows at `step`, "8", or a line step within it, "8.3", as
// heap/drawing/shows prints it.
Shown shown_at(const std::string& page, const std::string& step) {
  return printed_by(SHOWS, page, step);
}

Shown shown_at(const std::string& page, long step) { return shown_at(page, std::to_string(step)); }

bool from_a_frame(const std::string& line) { return line.rfind("arrow stack ", 0) == 0; }

// Without libdw the heap names neither a frame's function and variable nor
// the line of code of a fault, and knows no block's type: "arrow stack main
// car_ptr -> #1" is drawn as "arrow stack ? (no variable) -> #1", a block has
// no type nor members, an arrow from a block no member, and a fault's line
// ends after the block. "" for a line not drawn at all.
std::string as_drawn(std::string line) {
#ifndef HEAP_NAMES_THE_CODE
  if (from_a_frame(line)) {
    return std::regex_replace(line, std::regex("^arrow stack .* -> "),
                              "arrow stack ? (no variable) -> ");
  }
  if (line.rfind("member ", 0) == 0 || line.rfind("source ", 0) == 0) {
    return "";
  }
  line = std::regex_replace(line, std::regex("^block (#[0-9]+) .*?(new(\\[\\])? [0-9]+ byte)"),
                            "block $1 $2");
  line = std::regex_replace(line, std::regex("^arrow (#[0-9]+\\+[0-9]+) .* -> "), "arrow $1 -> ");
  return std::regex_replace(line, std::regex(", in .* at [^ ]+:[0-9]+$"), "");
#else
  return line;
#endif
}

// Which frames keep a copy of a pointer is the compiler's choice, and clang
// keeps more than g++: each frame's arrow expected must be drawn, and may have
// others beside it. Every other line must be exactly the one expected, but
// for the lines of code marked and those of the pane, which a test that
// expects none of them leaves alone.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): shown, then expected, as EXPECT_EQ has them
void expect_shows(const std::vector<std::string>& shown,
                  const std::vector<std::string>& expected_with_names) {
  const auto of = [&expected_with_names](const char* start) {
    return std::any_of(expected_with_names.begin(), expected_with_names.end(),
                       [start](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  const bool with_code = of("source ");
  const bool with_pane = of("pane ");
  std::vector<std::string> shown_others;
  std::vector<std::string> frames;
  for (const std::string& line : shown) {
    if ((with_code || line.rfind("source ", 0) != 0) &&
        (with_pane || line.rfind("pane ", 0) != 0)) {
      (from_a_frame(line) ? frames : shown_others).push_back(line);
    }
  }
  std::vector<std::string> expected(expected_with_names.size());
  std::transform(expected_with_names.begin(), expected_with_names.end(), expected.begin(),
                 as_drawn);
  std::vector<std::string> expected_others;
  for (const std::string& line : expected) {
    if (line.empty()) {
      continue;
    }
    if (!from_a_frame(line)) {
      expected_others.push_back(line);
    } else if (std::find(frames.begin(), frames.end(), line) == frames.end()) {
      ADD_FAILURE() << "not drawn: " << line;
    }
  }
  EXPECT_EQ(shown_others, expected_others);
}

#define SKIP_WITHOUT_A_BROWSER(shown) \
  if ((shown).no_browser())           \
  GTEST_SKIP() << "no browser (CHROMIUM=none, or chromium not found): the page is not opened"

// A long run under the sanitizers takes a minute, where its heap's code is
// the same as a short one's, which they check.
#ifdef UNDER_SANITIZER
#define SKIP_UNDER_A_SANITIZER() \
  GTEST_SKIP() << "a long run, left to the builds without a sanitizer"
#else
#define SKIP_UNDER_A_SANITIZER() static_cast<void>(0)
#endif

// A heap built with a sanitizer must come first in a program, so it cannot
// be preloaded into one built outside the project.
#ifdef UNDER_SANITIZER
#define SKIP_IF_NOT_PRELOADABLE() \
  GTEST_SKIP() << "the heap is built with a sanitizer, which cannot be preloaded"
#else
#define SKIP_IF_NOT_PRELOADABLE() static_cast<void>(0)
#endif

struct LessonStep {
  long step;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::vector<std::string> shown;
};

void PrintTo(const LessonStep& step, std::ostream* os) { *os << "step " << step.step; }

class LessonDrawingTest : public ::testing::TestWithParam<LessonStep> {
protected:
  static void SetUpTestSuite() {
    const Outcome outcome = drawn(TRACED_PROGRAM, {}, page_path("lesson"));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
  }
};

TEST_P(LessonDrawingTest, ShowsTheBlocksArrowsAndLinesOfTheStep) {
  const Shown shown = shown_at(page_path("lesson"), GetParam().step);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  expect_shows(shown.lines, GetParam().shown);
}

std::vector<std::string> lesson_lines_to_step_8() {
  return {
      "line Car and Wheels: Vornalith ", "line heap: new #1, 16 bytes",
      "line car constructor is here!",   "line heap: new[] #2, 48 bytes",
      "line heap: new #3, 1 byte",       "line    wheel constructor called",
      "line heap: new #4, 1 byte",       "line    wheel constructor called",
      "line heap: new #5, 1 byte",       "line    wheel constructor called",
      "line heap: new #6, 1 byte",       "line    wheel constructor called",
      "line heap: new #7, 1 byte",       "line    wheel constructor called",
  };
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The car with its array and its six wheels, as they are from the sixth
// wheel's store in the array on.
std::vector<std::string> lesson_car_whole() {
  return {"block #1 Car new 16 bytes live",
          "member #1 wheelCount = 6",
          "member #1 wheel_pointer_array",
          "block #2 Wheel*[6] new[] 48 bytes live",
          "member #2 [0]",
          "member #2 [1]",
          "member #2 [2]",
          "member #2 [3]",
          "member #2 [4]",
          "member #2 [5]",
          "block #3 Wheel new 1 byte live",
          "block #4 Wheel new 1 byte live",
          "block #5 Wheel new 1 byte live",
          "block #6 Wheel new 1 byte live",
          "block #7 Wheel new 1 byte live",
          "block #8 Wheel new 1 byte live",
          "arrow #1+8 wheel_pointer_array -> #2",
          "arrow #2+0 [0] -> #3",
          "arrow #2+8 [1] -> #4",
          "arrow #2+16 [2] -> #5",
          "arrow #2+24 [3] -> #6",
          "arrow #2+32 [4] -> #7",
          "arrow #2+40 [5] -> #8"};
}

// Step 8 of the lesson, with the lines of code it marks, and the lines
// printed in the step by then.
std::vector<std::string> lesson_step_8(const std::vector<std::string>& code,
                                       const std::vector<std::string>& printed) {
  return joined(
      joined(joined(lesson_car_whole(),
                    // The next call is the release of the first wheel, in ~Car().
                    {"arrow stack Car::~Car() this -> #1", "arrow stack main car_ptr -> #1"}),
             code),
      joined(lesson_lines_to_step_8(), printed));
}

class LessonLineStepTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const Outcome outcome = drawn(TRACED_PROGRAM, {}, page_path("lesson_lines"));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
  }
};

INSTANTIATE_TEST_SUITE_P(
    LessonSteps, LessonDrawingTest,
    ::testing::Values(
        // Before the first allocation only the banner is out.
        // The heap looks first where main() makes the car.
        LessonStep{0,
                   {"source main.cpp:13 looked     Car* car_ptr = new Car(6);",
                    "newest Car and Wheels: Vornalith "}},
        // The car's array is made and stored in the car.
        LessonStep{2,
                   {"block #1 Car new 16 bytes live", "member #1 wheelCount = 6",
                    "member #1 wheel_pointer_array", "block #2 Wheel*[6] new[] 48 bytes live",
                    "member #2 [0]", "member #2 [1]", "member #2 [2]", "member #2 [3]",
                    "member #2 [4]", "member #2 [5]", "arrow #1+8 wheel_pointer_array -> #2",
                    "arrow stack Car::Car(int) this -> #1",
                    "source car.hpp:21 current     wheel_pointer_array = new Wheel*[wc];",
                    "source car.hpp:24 looked         wheel_pointer_array[i] = new Wheel;",
                    "line Car and Wheels: Vornalith ", "line heap: new #1, 16 bytes",
                    "line car constructor is here!", "newest heap: new[] #2, 48 bytes"}},
        // The car holds the array, and the array the six wheels.
        LessonStep{
            8, lesson_step_8(
                   {"source car.hpp:24 current         wheel_pointer_array[i] = new Wheel;",
                    "source car.hpp:43 looked       delete wheel_pointer_array[i];"},
                   {"newest heap: new #8, 1 byte", "newest    wheel constructor called",
                    "newest ~car destructor is here!", "newest    ~Wheel destructor called"})}));

// Stepping by line, the page marks each line the program stopped at, and
// draws the state there: after the sixth wheel, the program comes back to
// the loop's condition, the fourth line step, in the car's constructor, which
// main calls from the line that declares car_ptr, not declared until the
// call returns. The frames come innermost first, each with its variables in
// scope: `this` as its arrow, the wheel count and the loop's counter as their
// values. Which line came before, and what it changed, is the compiler's
// choice. What ~Car() prints later in the step is not printed yet.
TEST_F(LessonLineStepTest, DrawsTheFramesAndBlocksAsTheyAreAtTheLine) {
  const Shown shown = shown_at(page_path("lesson_lines"), "8.4");
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
#if !defined(HEAP_NAMES_THE_CODE) || !defined(__x86_64__)
  GTEST_SKIP() << "the heap steps through lines only with libdw, on x86-64";
#endif
  std::vector<std::string> unchanged;
  std::copy_if(shown.lines.begin(), shown.lines.end(), std::back_inserter(unchanged),
               [](const std::string& line) { return line.rfind("changed ", 0) != 0; });
  expect_shows(
      unchanged,
      joined(joined(joined({"frame Car::Car(int)", "variable Car::Car(int) this",
                            "variable Car::Car(int) wc = 6", "variable Car::Car(int) i = 5",
                            "frame main"},
                           lesson_car_whole()),
                    {"arrow stack Car::Car(int) this -> #1",
                     "source car.hpp:22 line-step     for (int i = 0; i < wc; ++i) {",
                     "source car.hpp:24 current         wheel_pointer_array[i] = new Wheel;",
                     "source car.hpp:43 looked       delete wheel_pointer_array[i];"}),
             joined(lesson_lines_to_step_8(),
                    {"newest heap: new #8, 1 byte", "newest    wheel constructor called"})));
}

// What a line step shows of the first two blocks, and the line it marks.
struct LineStepShown {
  int line = 0;
  std::string first;
  std::string second;
};

LineStepShown line_step_shown(const std::vector<std::string>& lines) {
  LineStepShown shown;
  const std::regex marked(R"(^source \S+:(\d+)( current)?( looked)? line-step .*)");
  const std::regex state(R"(^block (#[12]) .* (live|lost|released)$)");
  std::smatch match;
  for (const std::string& line : lines) {
    if (std::regex_match(line, match, marked)) {
      shown.line = std::stoi(match[1]);
    } else if (std::regex_match(line, match, state)) {
      (match[1] == "#1" ? shown.first : shown.second) = match[2];
    }
  }
  return shown;
}

// The records of a page, each a line that starts with `start`.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a file and what its lines start with
std::vector<std::string> records(const std::string& page, const std::string& start) {
  std::ifstream file(page);
  std::vector<std::string> found;
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(start, 0) == 0) {
      found.push_back(line);
    }
  }
  return found;
}

// A block is drawn lost from the line step at which the heap found it so, not
// before, though the step's own look found it at the step's end: after the
// list's last node, step 4, the line marked list-cut in steps_program.cpp cuts
// the first two nodes off, and the heap finds them lost when the program stops
// at the next line, marked after-the-cut. Which lines come before is the
// compiler's choice, so the test finds in the page's records the first line
// step of step 4 at that next line, and opens the page there and one before.
// The number, counted from 1 as the page counts them, of the first line step
// of `step` at `line`, and whether every one before it had found nothing
// lost; 0 for none. The page counts a record that repeats the one before, its
// file, line and blocks lost, as no step of its own.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a step and a line of code
std::pair<int, bool> first_line_step_at(const std::string& page, int step, int line) {
  const std::regex record(R"(<script>N\(\d+,("[^"]*",(\d+),\[([0-9,]*)\]),.*\)</script>)");
  std::smatch match;
  int k = 0;
  bool none_lost_before = true;
  std::string before;
  for (const std::string& text : records(page, "<script>N(" + std::to_string(step) + ",")) {
    if (!std::regex_match(text, match, record) || match[1] == before) {
      continue;
    }
    before = match[1];
    ++k;
    if (std::stoi(match[2]) == line) {
      return {k, none_lost_before};
    }
    none_lost_before = none_lost_before && match[3].length() == 0;
  }
  return {0, none_lost_before};
}

TEST(DrawingTest, DrawsABlockLostFromTheLineStepThatFoundItSo) {
#if !defined(HEAP_NAMES_THE_CODE) || !defined(__x86_64__)
  GTEST_SKIP() << "the heap steps through lines only with libdw, on x86-64";
#endif
  const std::string page = page_path("list_cut");
  const Outcome outcome = drawn(STEPS_PROGRAM, {"a-list-cut"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const int cut = marked_line("tests/heap/steps_program.cpp", "list-cut");
  const int after_the_cut = marked_line("tests/heap/steps_program.cpp", "after-the-cut");
  const auto [found_after_the_cut, none_lost_before] = first_line_step_at(page, 4, after_the_cut);
  ASSERT_GE(found_after_the_cut, 2);
  EXPECT_TRUE(none_lost_before);
  const Shown step = shown_at(page, "4");
  SKIP_WITHOUT_A_BROWSER(step);
  const auto drawn_at = [&](int k) {
    const LineStepShown shown = line_step_shown(shown_at(page, "4." + std::to_string(k)).lines);
    return std::to_string(shown.line) + " " + shown.first + " " + shown.second;
  };
  const LineStepShown at_step = line_step_shown(step.lines);
  EXPECT_EQ(std::to_string(at_step.line) + " " + at_step.first + " " + at_step.second,
            "0 lost lost");
  EXPECT_EQ(drawn_at(found_after_the_cut - 1), std::to_string(cut) + " live live");
  EXPECT_EQ(drawn_at(found_after_the_cut), std::to_string(after_the_cut) + " lost lost");
}

// What a step shows of block #3, of the slot [1] of the storage #4 that held
// it, and of that slot's arrow.
std::vector<std::string> about_the_popped_slot(const Shown& shown) {
  std::vector<std::string> lines;
  std::copy_if(shown.lines.begin(), shown.lines.end(), std::back_inserter(lines),
               [](const std::string& line) {
                 return line.rfind("block #3 ", 0) == 0 || line.rfind("member #4 [1]", 0) == 0 ||
                        line.rfind("arrow #4+8 ", 0) == 0;
               });
  return lines;
}

// pop_back() leaves the pointer to #3 in the vector's storage past its size,
// where the heap finds it only as the storage goes: from the line step after
// the line that popped it, and at each step after that line step, #3 is
// drawn lost, and the slot is drawn not yet made, with no arrow from it.
TEST(DrawingTest, DrawsWhatAVectorPoppedLostAndItsSlotNotYetMade) {
#if !defined(HEAP_NAMES_THE_CODE) || !defined(__x86_64__)
  GTEST_SKIP() << "the heap steps through lines only with libdw, on x86-64";
#endif
  const std::string page = page_path("popped");
  const Outcome outcome = drawn(LIBRARY_LOSSES_PROGRAM, {"a-vector-pops-back"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const int popped = marked_line("tests/heap/library_losses_program.cpp", "vector-pop-back");
  // Step 5 is the storage's growth, within the second push_back().
  const auto [at_the_pop, none_lost_before] = first_line_step_at(page, 5, popped);
  ASSERT_GE(at_the_pop, 1);
  EXPECT_TRUE(none_lost_before);
  const auto about_the_storage = [&page](const std::string& step) {
    return about_the_popped_slot(shown_at(page, step));
  };
  const Shown any = shown_at(page, 0);
  SKIP_WITHOUT_A_BROWSER(any);
  EXPECT_EQ(about_the_storage("5." + std::to_string(at_the_pop)),
            (std::vector<std::string>{"block #3 int new 4 bytes live", "member #4 [1]",
                                      "arrow #4+8 [1] -> #3"}));
  const std::vector<std::string> after{"block #3 int new 4 bytes lost",
                                       "member #4 [1] not yet made"};
  EXPECT_EQ(about_the_storage("5." + std::to_string(at_the_pop + 1)), after);
  EXPECT_EQ(about_the_storage("6"), after);
}

// A loop that loses a node in every turn has one line say all four losses,
// as the loop ends, and still draws each node lost from the line step that
// found it so: node k in step k + 1, the turn after the one that made it.
TEST(DrawingTest, DrawsEachNodeALoopLosesAtItsOwnStepThoughOneLineSaysThemAll) {
#if !defined(HEAP_NAMES_THE_CODE) || !defined(__x86_64__)
  GTEST_SKIP() << "the heap steps through lines only with libdw, on x86-64";
#endif
  const std::string page = page_path("loop");
  const Outcome outcome = drawn(STEPS_PROGRAM, {"a-loop-loses-a-node-each-turn"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::regex record(R"(<script>N\((\d+),"[^"]*",\d+,\[([0-9,]*)\],.*\)</script>)");
  std::map<int, int> lost_at_step;
  std::smatch match;
  for (const std::string& text : records(page, "<script>N(")) {
    if (!std::regex_match(text, match, record)) {
      continue;
    }
    std::istringstream lost(match[2]);
    for (std::string number; std::getline(lost, number, ',');) {
      lost_at_step.emplace(std::stoi(number), std::stoi(match[1]));
    }
  }
  EXPECT_EQ((std::map<int, int>{{1, 2}, {2, 3}, {3, 4}, {4, 5}}), lost_at_step);
  // Each line that says a node lost, up to its "when".
  std::vector<std::string> said_lost;
  const std::string heap_line = R"(<script>T("heap",")";
  for (const std::string& text : records(page, heap_line)) {
    if (text.find(" lost at the line") != std::string::npos) {
      said_lost.push_back(
          text.substr(heap_line.size(), text.find(" at the line") - heap_line.size()));
    }
  }
  EXPECT_EQ(
      (std::vector<std::string>{
          "heap: #1 to #4 (4 blocks) were lost",
          "heap: #1 to #4 (4 blocks) were never released, new of 8 bytes each; they were lost"}),
      said_lost);
}

// Every file the run names is in the code pane, the one that only the run's
// lines pass through too, and each line marked at a step is brought into
// sight, in a view of its own where it is far from the others: within step
// 2, from the second block to its release, the program is at the line of
// drawn_run_elsewhere.cpp marked wheels-counted, while the step's line and
// the look's are far apart in drawn_run.cpp.
TEST(DrawingTest, ShowsEveryFileOfTheRunAndBringsEachMarkedLineIntoView) {
#if !defined(HEAP_NAMES_THE_CODE) || !defined(__x86_64__)
  GTEST_SKIP() << "the heap steps through lines only with libdw, on x86-64";
#endif
  const std::string page = page_path("two_files");
  const Outcome outcome = drawn(DRAWN_RUN, {"two_files"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_EQ(outcome.out, "two blocks made\n4 wheels\n");
  const std::string elsewhere = "tests/heap/drawn_run_elsewhere.cpp";
  const int counted = marked_line(elsewhere, "wheels-counted");
  const int at_the_count = first_line_step_at(page, 2, counted).first;
  ASSERT_GT(at_the_count, 0);
  const Shown shown = shown_at(page, "2." + std::to_string(at_the_count));
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  std::vector<std::string> pane;
  std::copy_if(shown.lines.begin(), shown.lines.end(), std::back_inserter(pane),
               [](const std::string& line) { return line.rfind("pane ", 0) == 0; });
  EXPECT_EQ(
      pane,
      (std::vector<std::string>{
          "pane files tests/heap/drawn_run.cpp " + elsewhere,
          "pane in view " + marked_place(elsewhere, "wheels-counted") + " line-step",
          "pane in view " + marked_place("tests/heap/drawn_run.cpp", "second-made") + " current",
          "pane in view " + marked_place("tests/heap/drawn_run.cpp", "second-released") + " looked",
      }));
}

// The lines a page shows that start with one of `starts`.
std::vector<std::string> starting_with(const std::vector<std::string>& lines,
                                       const std::vector<std::string>& starts) {
  std::vector<std::string> kept;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept), [&](const std::string& line) {
    return std::any_of(starts.begin(), starts.end(),
                       [&](const std::string& start) { return line.rfind(start, 0) == 0; });
  });
  return kept;
}

// A list of five nodes, each new one before the others, cut behind its head
// by `head->next = nullptr;`: at that line the list is drawn whole, the four
// next arrows and head's, with the function's frame above main's, which does
// not show the variables it declares after the call yet; at the next line
// step the four nodes behind the head are lost, each by head->next, which the
// line changed from #4, and each links to the line step of the line that
// lost it; the lost nodes are still linked to each other, as nothing the
// program runs can change them.
TEST(DrawingTest, DrawsAListWholeAtTheLineThatCutsItAndLostByWhatItDropped) {
#if !defined(HEAP_NAMES_THE_CODE) || !defined(__x86_64__)
  GTEST_SKIP() << "the heap steps through lines only with libdw, on x86-64";
#endif
  const std::string page = page_path("five");
  const Outcome outcome = drawn(DRAWN_RUN, {"five"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const int cut =
      first_line_step_at(page, 5, marked_line("tests/heap/drawn_run.cpp", "five-cut")).first;
  const int after =
      first_line_step_at(page, 5, marked_line("tests/heap/drawn_run.cpp", "five-after-the-cut"))
          .first;
  ASSERT_GE(cut, 1);
  ASSERT_EQ(after, cut + 1);
  const Shown at_the_cut = shown_at(page, "5." + std::to_string(cut));
  SKIP_WITHOUT_A_BROWSER(at_the_cut);
  const std::string function = "(anonymous namespace)::cut_a_list_of_five()";
  EXPECT_EQ(starting_with(at_the_cut.lines,
                          {"frame ", "variable ", "block ", "arrow ", "lost ", "changed "}),
            (std::vector<std::string>{
                "frame " + function, "variable " + function + " head", "frame main",
                "variable main argc = 2", "variable main argv = elsewhere",
                "variable main end = elsewhere", "block #1 Node new 16 bytes live",
                "block #2 Node new 16 bytes live", "block #3 Node new 16 bytes live",
                "block #4 Node new 16 bytes live", "block #5 Node new 16 bytes live",
                "arrow #2+0 next -> #1", "arrow #3+0 next -> #2", "arrow #4+0 next -> #3",
                "arrow #5+0 next -> #4", "arrow stack " + function + " head -> #5"}));
  // The head, made in this step, shows its members as they are at the line,
  // before the heap's next call.
  EXPECT_EQ(starting_with(at_the_cut.lines, {"member #5 "}),
            (std::vector<std::string>{"member #5 next", "member #5 number = 5"}));
  const std::string cause = "#step=5." + std::to_string(cut);
  const Shown past_the_cut = shown_at(page, "5." + std::to_string(after));
  EXPECT_EQ(starting_with(past_the_cut.lines, {"block ", "arrow ", "lost ", "cause ", "changed "}),
            (std::vector<std::string>{
                "block #1 Node new 16 bytes lost", "lost #1 by head->next", "cause #1 " + cause,
                "block #2 Node new 16 bytes lost", "lost #2 by head->next", "cause #2 " + cause,
                "block #3 Node new 16 bytes lost", "lost #3 by head->next", "cause #3 " + cause,
                "block #4 Node new 16 bytes lost", "lost #4 by head->next", "cause #4 " + cause,
                "block #5 Node new 16 bytes live", "arrow #2+0 next -> #1", "arrow #3+0 next -> #2",
                "arrow #4+0 next -> #3", "arrow stack " + function + " head -> #5",
                "changed #5 next was #4"}));
}

// The blocks each line step of `step` found lost, as its record lists them
// ("1,2"), one for each line step as the page counts them.
std::vector<std::string> found_lost_at_each_line_step(const std::string& page, int step) {
  const std::regex record(R"(<script>N\(\d+,("[^"]*",\d+,\[([0-9,]*)\]),.*\)</script>)");
  std::vector<std::string> found_lost;
  std::string before;
  for (const std::string& text : records(page, "<script>N(" + std::to_string(step) + ",")) {
    std::smatch match;
    if (std::regex_match(text, match, record) && match[1] != before) {
      before = match[1];
      found_lost.push_back(match[2]);
    }
  }
  return found_lost;
}

// A frame's variable of a standard type is drawn as a block's row of it is:
// a vector and a string in their own terms, with the arrow to their storage
// or text, and a smart pointer as a pointer, its arrow to its object, a
// weak_ptr's drawn weak.
TEST(DrawingTest, DrawsAFramesStandardVariablesInTheirOwnTerms) {
#if !defined(HEAP_NAMES_THE_CODE) || !defined(__x86_64__)
  GTEST_SKIP() << "the heap steps through lines only with libdw, on x86-64";
#endif
  const std::string page = page_path("standard_variables");
  const Outcome outcome = drawn(DRAWN_RUN, {"standard-variables"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const int held = first_line_step_at(
                       page, 4, marked_line("tests/heap/drawn_run.cpp", "standard-variables-held"))
                       .first;
  ASSERT_GE(held, 1);
  const Shown shown = shown_at(page, "4." + std::to_string(held));
  SKIP_WITHOUT_A_BROWSER(shown);
  const std::string f = "(anonymous namespace)::keep_standard_variables()";
  EXPECT_EQ(
      starting_with(shown.lines, {"variable " + f, "arrow stack " + f}),
      (std::vector<std::string>{
          "variable " + f + " numbers = vector of 3  \u00b7 capacity 3",
          "variable " + f +
              " name = \"a name long enough to leave the string i\u2026\"  \u00b7 45 characters",
          "variable " + f + " one", "variable " + f + " shared", "variable " + f + " weak",
          "arrow stack " + f + " name -> #2", "arrow stack " + f + " numbers -> #1",
          "arrow stack " + f + " one -> #3", "arrow stack " + f + " shared -> #4+16",
          "arrow stack " + f + " weak -> #4+16 weak"}));
}

// A block whose loss the heap is sure of only at a later line, as a copy of
// its pointer lingers in the register a call returned it in, is drawn lost
// all the same from the line step after the line its loss is named by, and
// links to that line's step. Which line that is, is the compiler's choice: the
// heap's own line names it.
// The line step, in step 1, of the line the heap names as the one that lost
// #1, and whether the line step after it had not found the loss yet; 0 where
// the heap names no line.
std::pair<int, bool> line_step_that_lost_the_first_block(const std::string& page,
                                                         const Outcome& run) {
  std::smatch named;
  const std::regex loss(
      R"(heap: #1 was lost at the line in [^\n]* at tests/heap/drawn_run\.cpp:(\d+),)");
  if (!std::regex_search(run.err, named, loss)) {
    return {0, false};
  }
  const int lost_at = first_line_step_at(page, 1, std::stoi(named[1])).first;
  const std::vector<std::string> found_lost = found_lost_at_each_line_step(page, 1);
  const auto next = static_cast<std::size_t>(lost_at);
  return {lost_at, lost_at >= 1 && next < found_lost.size() && found_lost[next].empty()};
}

TEST(DrawingTest, DrawsALossFoundLaterFromTheLineThatLostIt) {
#if !defined(HEAP_NAMES_THE_CODE) || !defined(__x86_64__)
  GTEST_SKIP() << "the heap steps through lines only with libdw, on x86-64";
#endif
  const std::string page = page_path("handed_back");
  const Outcome outcome = drawn(DRAWN_RUN, {"handed-back"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto [lost_at, late] = line_step_that_lost_the_first_block(page, outcome);
  ASSERT_GE(lost_at, 1) << outcome.err;
  if (!late) {
    GTEST_SKIP() << "this compiler's code left no copy in a register, so the loss came at once";
  }
  const Shown after = shown_at(page, "1." + std::to_string(lost_at + 1));
  SKIP_WITHOUT_A_BROWSER(after);
  // Its type, if the page knows it, and what dropped it are no part of this.
  const std::vector<std::string> lost =
      starting_with(after.lines, {"block #1 ", "lost #1 by ", "cause #1 "});
  ASSERT_EQ(lost.size(), 3U) << testing::PrintToString(after.lines);
  EXPECT_EQ(lost[0].substr(lost[0].find(" new ")) + "\n" + lost[2],
            " new 16 bytes lost\ncause #1 #step=1." + std::to_string(lost_at));
}

// A frame at a line step lists each variable in scope with its value as the
// learner wrote it: a number, a bool, a char, a null pointer, an array and an
// object by their type and numbers. At the function's first instruction its
// parameter has no place yet, and what it declares is not in scope.
TEST(DrawingTest, ShowsEachVariableOfAFrameAsItIsAtTheLine) {
#if !defined(HEAP_NAMES_THE_CODE) || !defined(__x86_64__)
  GTEST_SKIP() << "the heap steps through lines only with libdw, on x86-64";
#endif
  const std::string page = page_path("variables");
  const Outcome outcome = drawn(DRAWN_RUN, {"variables"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const int entry =
      first_line_step_at(page, 0, marked_line("tests/heap/drawn_run.cpp", "variables-entry")).first;
  const int set =
      first_line_step_at(page, 0, marked_line("tests/heap/drawn_run.cpp", "variables-set")).first;
  ASSERT_GE(entry, 1);
  ASSERT_GT(set, entry);
  const std::string variable = "variable (anonymous namespace)::keep_variables(int) ";
  const Shown at_entry = shown_at(page, "0." + std::to_string(entry));
  SKIP_WITHOUT_A_BROWSER(at_entry);
  EXPECT_EQ(starting_with(at_entry.lines, {variable}),
            std::vector<std::string>{variable + "count (no value here)"});
  EXPECT_EQ(
      starting_with(shown_at(page, "0." + std::to_string(set)).lines, {variable}),
      (std::vector<std::string>{variable + "count = 6", variable + "numbers = int[3] {1, 2, 3}",
                                variable + "fitted = true", variable + "grade = 'a'",
                                variable + "none = null", variable + "valve = Valve {2, false}"}));
}

// A read after a release that the heap stops at links to the step of the
// release, which marks the line of the delete.
TEST(DrawingTest, LinksAReadAfterReleaseToTheStepOfItsDelete) {
  const std::string page = page_path("read_after_release");
  const Outcome outcome = drawn(DRAWN_RUN, {"read-after-release"}, page);
  EXPECT_EQ(outcome.status, 134) << outcome.err;
  const Shown at_the_fault = shown_at(page, 99999);
  SKIP_WITHOUT_A_BROWSER(at_the_fault);
  EXPECT_EQ(starting_with(at_the_fault.lines, {"cause "}),
            std::vector<std::string>{"cause fault #step=2"});
#ifdef HEAP_NAMES_THE_CODE
  const std::string released =
      "source " + marked_place("tests/heap/drawn_run.cpp", "released-before-the-read") + " current";
  const std::vector<std::string> marked = starting_with(shown_at(page, 2).lines, {released});
  EXPECT_EQ(marked.size(), 1U) << released;
  // At the fault, the last step, the code marks the line of the read.
  const std::string read =
      "source " + marked_place("tests/heap/drawn_run.cpp", "read-after-release") + " looked";
  EXPECT_EQ(starting_with(at_the_fault.lines, {read}).size(), 1U)
      << read << "\n"
      << testing::PrintToString(at_the_fault.lines);
#endif
}

// The setting adds nothing to what the run prints, and a page that cannot be
// written costs one line, as the first block is made, and nothing else.
struct PageSetting {
  const char* name;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::string page;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::string first_err;
};

void PrintTo(const PageSetting& setting, std::ostream* os) { *os << setting.name; }

class DrawingSettingTest : public ::testing::TestWithParam<PageSetting> {};

TEST_P(DrawingSettingTest, LeavesTheRunAsItIsWithoutIt) {
  const Outcome without = run(TRACED_PROGRAM, {}, Stdout::Pipe);
  const Outcome with = drawn(TRACED_PROGRAM, {}, GetParam().page);
  EXPECT_EQ(with.status, without.status);
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(with.err, GetParam().first_err + without.err);
}

INSTANTIATE_TEST_SUITE_P(
    WritableOrNot, DrawingSettingTest,
    ::testing::Values(PageSetting{"Writable", page_path("setting"), ""},
                      PageSetting{"InAMissingFolder", "/nonexistent/run.html",
                                  "heap: cannot write the drawing of the run to "
                                  "/nonexistent/run.html: No such file or directory\n"},
                      PageSetting{"AFolder", "/",
                                  "heap: cannot write the drawing of the run to /: "
                                  "Is a directory\n"}));

// The page keeps at most 8 MiB of what comes before the first block: a run
// that prints more than that before it is not drawn, and says so once, as it
// makes that block; it runs on as it would without the setting.
TEST(DrawingTest, LeavesOutARunThatPrintsTooMuchBeforeItsFirstBlock) {
  const std::string page = page_path("chatty");
  static_cast<void>(std::remove(page.c_str()));
  const Outcome without = run(DRAWN_RUN, {"chatty"}, Stdout::Pipe);
  const Outcome with = drawn(DRAWN_RUN, {"chatty"}, page);
  EXPECT_EQ(with.status, without.status);
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(with.err,
            "heap: the run printed more than 8 MiB before its first block, so it is not drawn\n" +
                without.err);
  EXPECT_FALSE(std::ifstream(page).good());
}

// However the run ends, its page shows every step up to the end.
struct Ending {
  const char* how;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  int status;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::vector<std::string> last_step;
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.how; }

class DrawingEndTest : public ::testing::TestWithParam<Ending> {};

TEST_P(DrawingEndTest, LeavesAPageUpToTheLastStep) {
  const std::string page = page_path(std::string("end") + GetParam().how);
  const Outcome outcome = drawn(DRAWN_RUN, {GetParam().how}, page);
  EXPECT_EQ(outcome.status, GetParam().status) << outcome.err;
  // A step past the last shows the last.
  const Shown shown = shown_at(page, 99999);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  expect_shows(shown.lines, GetParam().last_step);
}

// A run that ends early ends after its second block is made: no call came
// after that, so no look found the block held.
std::vector<std::string> ended_early(const std::vector<std::string>& printed_last) {
  return joined(
      joined({"block #1 int new 4 bytes live", "member #1 value = 1", "block #2 new 4 bytes live",
              "arrow stack main first -> #1", "line heap: new #1, 4 bytes",
              "newest heap: new #2, 4 bytes", "newest two blocks made"},
             printed_last),
      {"end The run ended here before its end: by a signal, std::terminate or _exit."});
}

// The heap's line of the fault names the second delete in drawn_run.cpp, the
// line marked fault-drawn.
std::string double_delete() {
  return "newest heap: delete of #1, which was already released, in main() at " +
         marked_place("tests/heap/drawn_run.cpp", "fault-drawn");
}

INSTANTIATE_TEST_SUITE_P(
    EachEnd, DrawingEndTest,
    ::testing::Values(
        Ending{"fault",
               134,
               // Beside the page's end, the link to the cause: the first
               // delete of the block, step 3.
               {"cause fault #step=3", "block #1 int new 4 bytes released fault",
                "member #1 value = 1", "block #2 int new 4 bytes live", "member #2 value = 2",
                "arrow stack main first -> #1", "arrow stack main second -> #2",
                "line heap: new #1, 4 bytes", "line heap: new #2, 4 bytes", "line two blocks made",
                "newest heap: delete #1", double_delete(), "end The heap stopped the run here."}},
        Ending{"signal", 128 + SIGTERM, ended_early({})},
        Ending{"terminate", 128 + SIGABRT,
               ended_early({"newest terminate called without an active exception"})},
        Ending{"_exit", 3, ended_early({})}));

TEST(DrawingTest, ListsWhatTheCLibrarysOwnFunctionsPrint) {
  const std::string page = page_path("stdio");
  const Outcome outcome = drawn(DRAWN_RUN, {"stdio"}, page);
  ASSERT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "two blocks made\nprintf: 6 wheels\nputs\nfputs\nc\n");
  // The step from the second block to its release.
  const Shown shown = shown_at(page, 2);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  expect_shows(shown.lines, {"block #1 int new 4 bytes live", "member #1 value = 1",
                             "block #2 int new 4 bytes live", "member #2 value = 2",
                             "arrow stack main first -> #1", "arrow stack main second -> #2",
                             "line heap: new #1, 4 bytes", "newest heap: new #2, 4 bytes",
                             "newest two blocks made", "newest printf: 6 wheels", "newest puts",
                             "newest fputs", "newest c", "newest fprintf to stderr"});
}

std::string contents_of(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The processes that a program starts, by fork() alone, or through system()
// and exec with the setting inherited, make and release blocks of their own:
// none of them writes the program's page.
class ChildProcessTest : public ::testing::TestWithParam<const char*> {};

// The steps through the lines that only a child runs, those that make its
// block of 5, as the page records them.
std::size_t steps_through_the_childs_lines(const std::string& written) {
  std::ifstream source(DRAWN_RUN_SOURCE);
  std::size_t count = 0;
  int number = 0;
  for (std::string line; std::getline(source, line);) {
    ++number;
    if (line.find("new char[5]") != std::string::npos) {
      count += occurrences(written, "drawn_run.cpp\"," + std::to_string(number) + ",");
    }
  }
  return count;
}

TEST_P(ChildProcessTest, LeavesThePageToTheProgram) {
  const std::string page = page_path(std::string("child_") + GetParam());
  const Outcome outcome = drawn(DRAWN_RUN, {GetParam()}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // One head, the program's; no hole; two blocks made and released, and one
  // end; no step through a line that only the child runs.
  const std::string written = contents_of(page);
  EXPECT_EQ(
      (std::vector<std::size_t>{
          occurrences(written, "<script>P("), occurrences(written, "<script>P(\"drawn_run\")"),
          occurrences(written, std::string(1, '\0')), occurrences(written, "<script>E("),
          occurrences(written, "<script>X("), steps_through_the_childs_lines(written)}),
      (std::vector<std::size_t>{1, 1, 0, 4, 1, 0}));
  const Shown shown = shown_at(page, 99999);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  expect_shows(shown.lines, {"block #1 int new 4 bytes released", "member #1 value = 1",
                             "block #2 int new 4 bytes released", "member #2 value = 2",
                             "line heap: new #1, 4 bytes", "line heap: new #2, 4 bytes",
                             "line two blocks made", "line heap: delete #2",
                             "newest heap: delete #1", "newest heap: all 2 blocks were released"});
}

INSTANTIATE_TEST_SUITE_P(ForkedOrStarted, ChildProcessTest, ::testing::Values("fork", "system"));

// The lines of `shown` that match `pattern`.
std::vector<std::string> matching(const std::vector<std::string>& shown,
                                  const std::string& pattern) {
  const std::regex wanted(pattern);
  std::vector<std::string> found;
  std::copy_if(shown.begin(), shown.end(), std::back_inserter(found),
               [&wanted](const std::string& line) { return std::regex_match(line, wanted); });
  return found;
}

// A standard type is drawn in the learner's terms: no row a box shows is
// named as the library names its own members, with an underscore first.
std::vector<std::string> rows_of_the_librarys_own(const std::vector<std::string>& shown) {
  return matching(shown, R"(member #[0-9]+ _.*)");
}

// The second and third lessons, drawn in the terms of their source: the
// project's traced programs, and the lessons built with clang++ against
// libc++ and run on the traced heap preloaded, as a learner runs a build of
// the libcxx preset. One run and one page each.
struct LessonBuild {
  const char* name;
  const char* lesson;  // its folder
  const char* traced;  // the project's traced program; "" for a build against libc++
};

void PrintTo(const LessonBuild& build, std::ostream* os) { *os << build.name; }

class StandardLessonTest : public ::testing::TestWithParam<LessonBuild> {
protected:
  void SetUp() override {
    const LessonBuild& build = GetParam();
    libcxx_ = *build.traced == '\0';
#ifndef HEAP_NAMES_THE_CODE
    GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
    page_ = page_path(std::string("standard_") + build.name);
    if (*build.traced != '\0') {
      const Outcome outcome = drawn(build.traced, {}, page_);
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      return;
    }
    if (*CLANGXX_WITH_LIBCXX == '\0') {
      GTEST_SKIP() << "clang++ with libc++ is not installed";
    }
    SKIP_IF_NOT_PRELOADABLE();
    const std::string program =
        ::testing::TempDir() + "drawing_test_" + std::to_string(getpid()) + "_" + build.name;
    const Outcome built = run(CLANGXX_WITH_LIBCXX,
                              {"-stdlib=libc++", "-g", "-gdwarf-aranges", "-o", program,
                               std::string(build.lesson) + "/main.cpp"},
                              Stdout::Pipe);
    ASSERT_EQ(built.status, 0) << built.err;
    const Outcome outcome = run(program, {}, Stdout::Pipe,
                                {"CAR_AND_WHEELS_DRAWING=" + page_, "LD_PRELOAD=" TRACING_HEAP});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
  }

  std::string page_;
  bool libcxx_ = false;
};

class ModernLessonTest : public StandardLessonTest {};
class SharedLessonTest : public StandardLessonTest {};

// The second lesson's car keeps its wheels in a vector of unique_ptrs: one
// row, its size and its capacity, one arrow to its storage, drawn as its
// elements, each an arrow to a wheel, or not yet made past the size. At step
// 8 the car is destroyed, and libc++ has let its last wheel go first.
// What the second lesson's page shows of the car and its vector at step 8:
// its wheels, each held by an element, but for those released by then.
std::vector<std::string> modern_car_at_step_8(int held_wheels) {
  std::vector<std::string> expected = {"block #1 Car new 24 bytes live",
                                       "member #1 wheels = vector of 6, capacity 6",
                                       "block #2 wheels' elements new 48 bytes live"};
  // An element whose wheel is let go holds null, and says so.
  for (int i = 0; i < 6; ++i) {
    expected.emplace_back("member #2 [" + std::to_string(i) + "]" +
                          (i < held_wheels ? "" : " = null"));
  }
  expected.emplace_back("arrow #1+0 wheels -> #2");
  for (int i = 0; i < held_wheels; ++i) {
    expected.emplace_back("arrow #2+" + std::to_string(8 * i) + " [" + std::to_string(i) +
                          "] -> #" + std::to_string(3 + i));
  }
  return expected;
}

TEST_P(ModernLessonTest, DrawsTheCarsVectorAsItsElements) {
  const Shown shown = shown_at(page_, 8);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  EXPECT_EQ(matching(shown.lines, R"((block #[12] |member |arrow #).*)"),
            modern_car_at_step_8(libcxx_ ? 5 : 6));
  EXPECT_EQ(matching(shown.lines, R"(block #[3-8] Wheel new 1 byte live)").size(), 6U);
  EXPECT_EQ(rows_of_the_librarys_own(shown.lines), std::vector<std::string>{});
  // Midway through, at step 4, two wheels are made, and four not yet.
  const Shown midway = shown_at(page_, 4);
  ASSERT_EQ(midway.status, 0);
  EXPECT_EQ(matching(midway.lines, R"(member .*)"),
            (std::vector<std::string>{"member #1 wheels = vector of 2, capacity 6", "member #2 [0]",
                                      "member #2 [1]", "member #2 [2] not yet made",
                                      "member #2 [3] not yet made", "member #2 [4] not yet made",
                                      "member #2 [5] not yet made"}));
}

// The blocks that say they have one owner and any weak pointer.
std::vector<std::string> owned_with_weak_pointers(const std::vector<std::string>& shown) {
  std::vector<std::string> found;
  for (const std::string& owned : matching(shown, R"(member #[0-9]+ owners = 1)")) {
    const std::string block = owned.substr(0, owned.find(" owners"));
    if (std::find(shown.begin(), shown.end(), block + " weak = 0") == shown.end()) {
      found.push_back(block);
    }
  }
  return found;
}

// The third lesson's car and each wheel come from make_shared, each in one
// block with its counts: its owners, as use_count() gives them, and its weak
// pointers. At step 8 the car's last owner has let it go: no owner is left,
// and its six wheels point back to it by weak pointers, whose arrows are
// marked weak. Each shared pointer in the vector's storage is one arrow.
// libc++'s counts are two words, libstdc++'s two ints, so its blocks are
// larger, and its objects lie further in.
TEST_P(SharedLessonTest, DrawsTheCarsCountsAndWeakPointers) {
  const Shown shown = shown_at(page_, 8);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  EXPECT_EQ(matching(shown.lines, R"((block|member) #[12] .*)"),
            (std::vector<std::string>{libcxx_ ? "block #1 Car, with its counts new 48 bytes live"
                                              : "block #1 Car, with its counts new 40 bytes live",
                                      "member #1 owners = 0", "member #1 weak = 6",
                                      "member #1 wheels = vector of 6, capacity 6",
                                      "block #2 wheels' elements new 96 bytes live",
                                      "member #2 [0]", "member #2 [1]", "member #2 [2]",
                                      "member #2 [3]", "member #2 [4]", "member #2 [5]"}));
  // Each wheel has its counts; the five that still have their owner, one
  // owner and no weak pointer. (The one being released has none left: libc++
  // keeps the same counts for it as for one weak pointer left, and the page
  // says one.)
  // Each wheel's car is a weak arrow back into the car's block, and no other
  // arrow is weak; each element of the storage is one arrow to its wheel,
  // and the car's vector one arrow to its storage.
  EXPECT_EQ((std::vector<std::size_t>{
                matching(shown.lines, R"(member #[3-8] (owners|weak) = .*)").size(),
                matching(shown.lines, R"(member #[3-8] owners = 1)").size(),
                owned_with_weak_pointers(shown.lines).size(),
                matching(shown.lines, R"(arrow #[3-8]\+(16|24) car -> #1\+(16|24) weak)").size(),
                matching(shown.lines, R"(arrow #[0-9]+.* weak)").size(),
                matching(shown.lines, R"(arrow #2\+[0-9]+ \[[0-5]\] -> #[3-8]\+(16|24))").size(),
                matching(shown.lines, R"(arrow #2\+.*)").size(),
                matching(shown.lines, R"(arrow #1\+(16|24) wheels -> #2)").size(),
                matching(shown.lines, R"(arrow #1\+.*)").size()}),
            (std::vector<std::size_t>{12, 5, 0, 6, 6, 6, 6, 1, 1}));
  EXPECT_EQ(rows_of_the_librarys_own(shown.lines), std::vector<std::string>{});
}

std::string build_name(const ::testing::TestParamInfo<LessonBuild>& test) {
  return test.param.name;
}

INSTANTIATE_TEST_SUITE_P(EachLibrary, ModernLessonTest,
                         ::testing::Values(LessonBuild{"Libstdcxx", "modern",
                                                       MODERN_TRACED_PROGRAM},
                                           LessonBuild{"Libcxx", "modern", ""}),
                         build_name);
INSTANTIATE_TEST_SUITE_P(EachLibrary, SharedLessonTest,
                         ::testing::Values(LessonBuild{"Libstdcxx", "shared_ownership",
                                                       SHARED_TRACED_PROGRAM},
                                           LessonBuild{"Libcxx", "shared_ownership", ""}),
                         build_name);

// The step that a line of standard_types_program.cpp made, as the page's
// records name it: the heap looks at its next call.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a page and a line's marker in the program
long step_of(const std::string& page, const std::string& marker) {
  const std::string where = marked_place("tests/heap/standard_types_program.cpp", marker);
  const std::regex record(R"re(<script>E\((\d+),"new",\d+,\d+,"(.*)"\)</script>)re");
  std::smatch match;
  for (const std::string& text : records(page, "<script>E(")) {
    if (std::regex_match(text, match, record) && match[2] == where) {
      return std::stol(match[1]);
    }
  }
  return -1;
}

// Two shared pointers own one int, and a weak pointer points to it: the
// block of make_shared says two owners and one weak pointer, whatever the
// library keeps in its counts.
TEST(StandardTypesTest, CountsTheOwnersAndWeakPointersOfASharedObject) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
  const std::string page = page_path("shared_int");
  const Outcome outcome = drawn(STANDARD_TYPES_PROGRAM, {"shared"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "2 owners, alive\n");
  const long step = step_of(page, "shared-looked");
  ASSERT_EQ(step, 2);
  const Shown shown = shown_at(page, step);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  EXPECT_EQ(matching(shown.lines, R"((block|member) #1 .*)"),
            (std::vector<std::string>{"block #1 int, with its counts new 24 bytes live",
                                      "member #1 owners = 2", "member #1 weak = 1",
                                      "member #1 value = 1"}));
}

// A shared_ptr that took its int from new keeps the counts in a block of
// their own, drawn as the int's, with its owner and its weak pointer, and an
// arrow to the int.
TEST(StandardTypesTest, CountsTheOwnersOfAnObjectMadeByNewInABlockOfTheirOwn) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
  const std::string page = page_path("shared_new");
  const Outcome outcome = drawn(STANDARD_TYPES_PROGRAM, {"shared-new"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "1 owner, alive\n");
  const Shown shown = shown_at(page, step_of(page, "shared-new-looked"));
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  EXPECT_EQ(matching(shown.lines, R"((block|member|arrow) #[12].*)"),
            (std::vector<std::string>{"block #1 int new 4 bytes live", "member #1 value = 1",
                                      "block #2 int's counts new 24 bytes live",
                                      "member #2 owners = 1", "member #2 weak = 1",
                                      "member #2 object", "arrow #2+16 object -> #1"}));
}

// A garage keeps a short and a long string, a map of three, a list of three
// and two optional numbers, one holding a value: each is one row with its
// value or its count, the long string's text its own block, labelled so,
// each node its own box with its key and value, the container's row one
// arrow to its first node, and the nodes linked in the container's order.
TEST(StandardTypesTest, DrawsStringsContainersAndOptionalsInTheirOwnTerms) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
  const std::string page = page_path("garage");
  const Outcome outcome = drawn(STANDARD_TYPES_PROGRAM, {"garage"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const long step = step_of(page, "garage-looked");
  ASSERT_EQ(step, 9);
  const Shown shown = shown_at(page, step);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  const std::string motto = "\"Every wheel turns, and every block comes\u2026\", 65 characters";
  EXPECT_EQ(matching(shown.lines, R"((block|member) #[1-8] .*)"),
            (std::vector<std::string>{"block #1 Garage new 152 bytes live",
                                      "member #1 name = \"Vornalith\"",
                                      "member #1 motto = " + motto,
                                      "member #1 parts = map of 3",
                                      "member #1 miles = list of 3",
                                      "member #1 spare = 5",
                                      "member #1 none = empty",
                                      "block #2 the text of motto new 66 bytes live",
                                      "member #2 text = " + motto,
                                      "block #3 node of a map new 72 bytes live",
                                      "member #3 links",
                                      "member #3 key = \"wheel\"",
                                      "member #3 value = 6",
                                      "block #4 node of a map new 72 bytes live",
                                      "member #4 links",
                                      "member #4 key = \"seat\"",
                                      "member #4 value = 2",
                                      "block #5 node of a map new 72 bytes live",
                                      "member #5 links",
                                      "member #5 key = \"door\"",
                                      "member #5 value = 4",
                                      "block #6 node of a list new 24 bytes live",
                                      "member #6 links",
                                      "member #6 value = 10",
                                      "block #7 node of a list new 24 bytes live",
                                      "member #7 links",
                                      "member #7 value = 20",
                                      "block #8 node of a list new 24 bytes live",
                                      "member #8 links",
                                      "member #8 value = 30"}));
  // The map's first node in order is its least key, "door", and each node
  // leads to the next in the order of the keys, by no pointer of the
  // program's, not by its tree's; the list's first is 10, each node's next
  // the next, the last's back to the list.
  EXPECT_EQ(matching(shown.lines, R"(arrow #[1-8]\+.*)"),
            (std::vector<std::string>{
                "arrow #1+32 motto -> #2", "arrow #1+88 parts -> #5", "arrow #1+112 miles -> #6",
                "arrow #6+0 links -> #7", "arrow #7+0 links -> #8", "arrow #8+0 links -> #1+112",
                "arrow #4+0 links -> #3 in order", "arrow #5+0 links -> #4 in order"}));
}

// An unordered map's nodes hold its keys and values, its buckets are a block
// of its own, named so, and a set's nodes hold its values.
TEST(StandardTypesTest, DrawsAnUnorderedMapsNodesAndBucketsAndASetsNodes) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
  const std::string page = page_path("depot");
  const Outcome outcome = drawn(STANDARD_TYPES_PROGRAM, {"depot"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "5 records\n");
  const Shown shown = shown_at(page, step_of(page, "depot-looked"));
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  EXPECT_EQ(matching(shown.lines, R"((block|member) #[1-7] .*)"),
            (std::vector<std::string>{"block #1 Depot new 104 bytes live",
                                      "member #1 stock = unordered_map of 2",
                                      "member #1 bays = set of 3",
                                      "block #2 stock's buckets new 16 bytes live",
                                      "member #2 [0]",
                                      "member #2 [1]",
                                      "block #3 node of an unordered_map new 16 bytes live",
                                      "member #3 links",
                                      "member #3 key = 1",
                                      "member #3 value = 10",
                                      "block #4 node of an unordered_map new 16 bytes live",
                                      "member #4 links",
                                      "member #4 key = 2",
                                      "member #4 value = 20",
                                      "block #5 node of a set new 40 bytes live",
                                      "member #5 links",
                                      "member #5 value = 3",
                                      "block #6 node of a set new 40 bytes live",
                                      "member #6 links",
                                      "member #6 value = 1",
                                      "block #7 node of a set new 40 bytes live",
                                      "member #7 links",
                                      "member #7 value = 2"}));
}

// A std::array's, a std::pair's and a std::tuple's elements are rows of
// their own, named as the program reaches them, in the order they lie in
// memory: libstdc++ keeps a tuple's last element first.
TEST(StandardTypesTest, DrawsTheElementsOfAnArrayAPairAndATupleInline) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
  const std::string page = page_path("inline");
  const Outcome outcome = drawn(STANDARD_TYPES_PROGRAM, {"inline"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Shown shown = shown_at(page, step_of(page, "inline-looked"));
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  EXPECT_EQ(
      matching(shown.lines, R"(member #1 .*)"),
      (std::vector<std::string>{"member #1 sizes[0] = 1", "member #1 sizes[1] = 2",
                                "member #1 sizes[2] = 3", "member #1 pair.first = 7",
                                "member #1 pair.second = 'x'", "member #1 get<2>(tuple) = 'y'",
                                "member #1 get<1>(tuple) = true", "member #1 get<0>(tuple) = 4"}));
}

// Built with clang++, against libstdc++ or libc++, and run on the traced heap
// preloaded, the garage and the depot are drawn as g++'s build draws them:
// the same types, rows and values, in blocks of the sizes each library gives
// them.
struct GarageBuild {
  const char* name;
  const char* compiler;  // "" where it is not installed
  std::vector<std::string> flags;
  const char* run;  // the program's argument, and its line's marker before "-looked"
};

void PrintTo(const GarageBuild& build, std::ostream* os) { *os << build.name; }

class GarageBuildTest : public ::testing::TestWithParam<GarageBuild> {};

// The boxes a page shows at the step after the marked line, each its type
// and rows without its number and size, in the order of their text: the
// libraries make the blocks in orders of their own.
std::vector<std::string> boxes_at(const std::string& page, const std::string& marker) {
  const Shown shown = shown_at(page, step_of(page, marker));
  std::vector<std::string> boxes;
  const std::regex number("^(block|member) #[0-9]+ ");
  const std::regex size(" new [0-9]+ bytes ");
  for (const std::string& line : matching(shown.lines, R"((block|member) #[1-8] .*)")) {
    const std::string plain =
        std::regex_replace(std::regex_replace(line, number, "$1 "), size, " ");
    if (line.rfind("block ", 0) == 0 || boxes.empty()) {
      boxes.push_back(plain);
    } else {
      boxes.back() += "; " + plain;
    }
  }
  std::sort(boxes.begin(), boxes.end());
  return boxes;
}

TEST_P(GarageBuildTest, DrawsItAsGxxsBuildDoes) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
  const GarageBuild& build = GetParam();
  if (*build.compiler == '\0') {
    GTEST_SKIP() << "the compiler is not installed";
  }
  SKIP_IF_NOT_PRELOADABLE();
  const std::string name = build.name;
  const std::string program =
      ::testing::TempDir() + "drawing_test_" + std::to_string(getpid()) + "_" + name;
  std::vector<std::string> flags = build.flags;
  flags.insert(flags.end(), {"-std=c++17", "-g", "-gdwarf-aranges", "-o", program,
                             "tests/heap/standard_types_program.cpp"});
  const Outcome built = run(build.compiler, flags, Stdout::Pipe);
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string page = page_path(name);
  const Outcome outcome = run(program, {build.run}, Stdout::Pipe,
                              {"CAR_AND_WHEELS_DRAWING=" + page, "LD_PRELOAD=" TRACING_HEAP});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string gxx_page = page_path(std::string("gxx_") + build.run);
  ASSERT_EQ(drawn(STANDARD_TYPES_PROGRAM, {build.run}, gxx_page).status, 0);
  const Shown any = shown_at(page, 0);
  SKIP_WITHOUT_A_BROWSER(any);
  const std::string marker = std::string(build.run) + "-looked";
  const std::vector<std::string> expected = boxes_at(gxx_page, marker);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(boxes_at(page, marker), expected);
}

INSTANTIATE_TEST_SUITE_P(
    EachLibrary, GarageBuildTest,
    ::testing::Values(
        GarageBuild{"GarageByClangWithLibstdcxx", CLANGXX, {}, "garage"},
        GarageBuild{"GarageByClangWithLibcxx", CLANGXX_WITH_LIBCXX, {"-stdlib=libc++"}, "garage"},
        GarageBuild{"DepotByClangWithLibstdcxx", CLANGXX, {}, "depot"},
        GarageBuild{"DepotByClangWithLibcxx", CLANGXX_WITH_LIBCXX, {"-stdlib=libc++"}, "depot"}),
    [](const ::testing::TestParamInfo<GarageBuild>& test) { return test.param.name; });

// A standard container that no rule here knows is drawn by its members, as
// the library names them, after a row that says which type it is and why.
TEST(StandardTypesTest, SaysWhichStandardTypeItDrawsByItsMembersAndWhy) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
  const std::string page = page_path("deque");
  const Outcome outcome = drawn(STANDARD_TYPES_PROGRAM, {"deque"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const long step = step_of(page, "deque-looked");
  ASSERT_EQ(step, 4);
  const Shown shown = shown_at(page, step);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  const std::vector<std::string> rows = matching(shown.lines, R"(member #1 .*)");
  ASSERT_GT(rows.size(), 1U);
  EXPECT_EQ(rows[0],
            "member #1 waiting is a std::deque<int>, drawn by its members: no rule for it");
  EXPECT_EQ(matching(rows, R"(member #1 waiting\..*)").size(), rows.size() - 1);
}

// The third lesson's step 8 draws some thirty arrows among nine boxes, read at 1400 x
// 1000 pixels: each is followed along its length, and none runs over a box's
// title or rows; each starts on the edge of its own row and ends on the edge
// of the row it points to.
TEST(DrawingTest, DrawsNoArrowOverTheTextOfABox) {
  const std::string page = page_path("shared_arrows");
  const Outcome outcome = drawn(SHARED_TRACED_PROGRAM, {}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Shown crossings = printed_by(CROSSINGS, page, "8");
  SKIP_WITHOUT_A_BROWSER(crossings);
  ASSERT_EQ(crossings.status, 0);
  ASSERT_EQ(crossings.lines.size(), 1U) << ::testing::PrintToString(crossings.lines);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(crossings.lines[0], match, std::regex(R"(checked (\d+) arrows)")))
      << crossings.lines[0];
  // Each element of the vector's storage points to a wheel, and each wheel
  // back to the car.
  EXPECT_GE(std::stoi(match[1]), 13);
}

// A list of a learner's own, in static storage: each node a Node, its number
// shown, its next pointing to the node made before it.
TEST(DrawingTest, DrawsAShortListOfALearnersOwnNodeByNode) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
  const std::string page = page_path("short_list");
  const Outcome outcome = drawn(DRAWN_RUN, {"list", "20"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The step after the 19th node, #21, is made: the list holds it.
  const Shown shown = shown_at(page, 21);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  std::vector<std::string> nodes;
  std::copy_if(shown.lines.begin(), shown.lines.end(), std::back_inserter(nodes),
               [](const std::string& line) {
                 return line.find(" Node ") != std::string::npos ||
                        line.rfind("member #21", 0) == 0 || line.rfind("arrow #21", 0) == 0 ||
                        line.rfind("arrow static", 0) == 0;
               });
  std::vector<std::string> expected;
  for (int n = 3; n <= 21; ++n) {
    expected.push_back("block #" + std::to_string(n) + " Node new 16 bytes live");
  }
  expected.insert(expected.end(),
                  {"member #21 next", "member #21 number = 18", "arrow #21+0 next -> #20",
                   "arrow static (anonymous namespace)::list -> #21"});
  EXPECT_EQ(nodes, expected);
}

// A thread-local variable is named as a static one is.
TEST(DrawingTest, NamesTheThreadLocalVariableThatHoldsABlock) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
  const std::string page = page_path("thread_local");
  const Outcome outcome = drawn(DRAWN_RUN, {"thread_local"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Shown shown = shown_at(page, 3);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  const std::string expected = "arrow static thread_local spare_wheel -> #3";
  EXPECT_NE(std::find(shown.lines.begin(), shown.lines.end(), expected), shown.lines.end())
      << ::testing::PrintToString(shown.lines);
}

// A pointer to a base class with a vtable gives its block the class of the
// object, as the vtable tells.
TEST(DrawingTest, TypesABlockByItsDynamicClass) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
  const std::string page = page_path("derived");
  const Outcome outcome = drawn(DRAWN_RUN, {"derived"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Shown shown = shown_at(page, 3);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  std::vector<std::string> of_the_engine;
  std::copy_if(shown.lines.begin(), shown.lines.end(), std::back_inserter(of_the_engine),
               [](const std::string& line) {
                 // Its vtable's pointer is "_vptr.Part" to g++, "_vptr$Part" to clang.
                 return line.rfind("block #3", 0) == 0 || (line.rfind("member #3", 0) == 0 &&
                                                           line.find("_vptr") == std::string::npos);
               });
  EXPECT_EQ(of_the_engine, (std::vector<std::string>{"block #3 Engine new 16 bytes live",
                                                     "member #3 cylinders = 4"}));
}

// An array with a destructor is pointed to past its count; a long array
// shows its first elements, and how many more it has.
TEST(DrawingTest, TypesArraysAndCutsALongOneShort) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
  const std::string page = page_path("arrays");
  const Outcome outcome = drawn(DRAWN_RUN, {"arrays"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Shown shown = shown_at(page, 4);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  std::vector<std::string> of_arrays;
  std::copy_if(shown.lines.begin(), shown.lines.end(), std::back_inserter(of_arrays),
               [](const std::string& line) {
                 return line.rfind("block #3", 0) == 0 || line.rfind("member #3", 0) == 0 ||
                        line.rfind("block #4", 0) == 0 || line == "member #4 [0] not yet stored" ||
                        line.rfind("member #4 \u2026", 0) == 0 ||
                        line.rfind("arrow stack main tyres", 0) == 0;
               });
  EXPECT_EQ(of_arrays, (std::vector<std::string>{
                           "block #3 Tyre[3] new[] 20 bytes live",
                           "member #3 [0].pressure = 2",
                           "member #3 [1].pressure = 2",
                           "member #3 [2].pressure = 2",
                           "block #4 int[100] new[] 400 bytes live",
                           "member #4 [0] not yet stored",
                           "member #4 \u2026 68 more",
                           "arrow stack main tyres -> #3+8",
                       }));
}

// A member that the program has not yet given a value holds the heap's
// fresh bytes, and says so.
TEST(DrawingTest, SaysAMemberIsNotYetStored) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
  const std::string page = page_path("fresh");
  const Outcome outcome = drawn(DRAWN_RUN, {"fresh"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Shown shown = shown_at(page, 3);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  const std::vector<std::string> members = {"member #3 wheels = 4",
                                            "member #3 spare not yet stored"};
  for (const std::string& line : members) {
    EXPECT_NE(std::find(shown.lines.begin(), shown.lines.end(), line), shown.lines.end())
        << "not shown: " << line << "\n"
        << ::testing::PrintToString(shown.lines);
  }
}

// A member's number is shown as its type reads it: a signed one that holds
// -1 is -1, not the 4294967295 its bits would be unsigned, in each width.
TEST(DrawingTest, ShowsEachMembersNumberAsItsTypeReadsIt) {
#ifndef HEAP_NAMES_THE_CODE
  GTEST_SKIP() << "the heap is built without libdw, so it knows no variable, type nor member";
#endif
  const std::string page = page_path("negative");
  const Outcome outcome = drawn(DRAWN_RUN, {"negative"}, page);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The page's records of the step, of its look and of its line steps, end
  // with the values of the members of each block that changed, in the order
  // of its members: one of them holds the gauge's as the step leaves them.
  std::vector<std::string> of_the_step = records(page, "<script>L(3,");
  ASSERT_EQ(of_the_step.size(), 1U);
  const std::vector<std::string> line_steps = records(page, "<script>N(3,");
  of_the_step.insert(of_the_step.end(), line_steps.begin(), line_steps.end());
  EXPECT_EQ(std::count_if(of_the_step.begin(), of_the_step.end(),
                          [](const std::string& record) {
                            return record.find(R"([3,["-1","4294967295","-2","-3"]])") !=
                                   std::string::npos;
                          }),
            1)
      << testing::PrintToString(of_the_step);
  const Shown shown = shown_at(page, 3);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  std::vector<std::string> of_the_gauge;
  std::copy_if(shown.lines.begin(), shown.lines.end(), std::back_inserter(of_the_gauge),
               [](const std::string& line) { return line.rfind("member #3", 0) == 0; });
  EXPECT_EQ(of_the_gauge,
            (std::vector<std::string>{"member #3 reading = -1", "member #3 most = 4294967295",
                                      "member #3 offset = -2", "member #3 total = -3"}));
}

// A type aligned past 16 bytes comes from aligned new, and one object of it
// is drawn as made by new, as the trace says, not as an array.
TEST(DrawingTest, DrawsOneAlignedObjectAsMadeByNew) {
  const std::string page = page_path("aligned");
  const Outcome outcome = drawn(DRAWN_RUN, {"aligned"}, page);
  EXPECT_EQ(outcome.err,
            "heap: new #1, 4 bytes\n"
            "heap: new #2, 4 bytes\n"
            "heap: aligned new #3, 64 bytes\n"
            "heap: new #4, 4 bytes\n"
            "heap: delete #4\n"
            "heap: aligned delete #3\n"
            "heap: delete #2\n"
            "heap: delete #1\n"
            "heap: all 4 blocks were released\n");
  ASSERT_EQ(outcome.status, 0);
  const Shown shown = shown_at(page, 4);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  std::vector<std::string> the_hub;
  std::copy_if(shown.lines.begin(), shown.lines.end(), std::back_inserter(the_hub),
               [](const std::string& line) { return line.rfind("block #3 ", 0) == 0; });
#ifdef HEAP_NAMES_THE_CODE
  EXPECT_EQ(the_hub, (std::vector<std::string>{"block #3 Hub new 64 bytes live"}));
#else
  // Without the debug information, a block has no type to name.
  EXPECT_EQ(the_hub, (std::vector<std::string>{"block #3 new 64 bytes live"}));
#endif
}

// new char[0] gives a block of no byte, which ends where its pages do: the
// drawing reads none of it, and the run ends as it does undrawn.
TEST(DrawingTest, DrawsABlockOfNoByteWithoutReadingPastItsEnd) {
  const std::string page = page_path("empty");
  const Outcome outcome = drawn(DRAWN_RUN, {"empty"}, page);
  EXPECT_EQ(outcome.err,
            "heap: new #1, 4 bytes\n"
            "heap: new #2, 4 bytes\n"
            "heap: new[] #3, 0 bytes\n"
            "heap: delete[] #3\n"
            "heap: delete #2\n"
            "heap: delete #1\n"
            "heap: all 3 blocks were released\n");
  EXPECT_EQ(outcome.out, "two blocks made\n");
  ASSERT_EQ(outcome.status, 0);
  const Shown shown = shown_at(page, 3);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  expect_shows(
      shown.lines,
      {"block #1 int new 4 bytes live", "member #1 value = 1", "block #2 int new 4 bytes live",
       "member #2 value = 2", "block #3 new[] 0 bytes live", "arrow stack main first -> #1",
       "arrow stack main none -> #3", "arrow stack main second -> #2", "line heap: new #1, 4 bytes",
       "line heap: new #2, 4 bytes", "line two blocks made", "newest heap: new[] #3, 0 bytes"});
}

TEST(DrawingTest, SaysWhereItStopsPastItsBoundOfSteps) {
  const std::string page = page_path("bound");
  // The bound is the page's, whatever a step is made of, so the run needs no
  // steps through the lines.
  const Outcome outcome =
      drawn(DRAWN_RUN, {"many", "100"}, page, Stderr::WithStdout,
            {"CAR_AND_WHEELS_LINE_STEPS=0", "CAR_AND_WHEELS_DRAWING_STEPS=100"});
  EXPECT_EQ(outcome.status, 0);
  const Shown shown = shown_at(page, 99999);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  ASSERT_FALSE(shown.lines.empty());
  EXPECT_EQ(shown.lines.back(), "end The page stops at step 100; the run went on past it.");
}

// Unless told otherwise, a page keeps ten thousand steps: the run makes twelve
// thousand.
TEST(DrawingTest, KeepsTenThousandStepsUnlessTold) {
  SKIP_UNDER_A_SANITIZER();
  const std::string page = page_path("default_bound");
  const Outcome outcome =
      drawn(DRAWN_RUN, {"many"}, page, Stderr::WithStdout, {"CAR_AND_WHEELS_LINE_STEPS=0"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(records(page, "<script>X(\"bound\","),
            std::vector<std::string>{"<script>X(\"bound\",10000)</script>"});
}

// The line steps have the bound of the steps: the page keeps that many, and
// one record more, with no file, says in which step they stop.
TEST(DrawingTest, KeepsAtMostItsBoundOfLineStepsAndSaysWhereTheyStop) {
#if !defined(HEAP_NAMES_THE_CODE) || !defined(__x86_64__)
  GTEST_SKIP() << "the heap steps through lines only with libdw, on x86-64";
#endif
  const std::string page = page_path("line_bound");
  const Outcome outcome = drawn(DRAWN_RUN, {"many", "100"}, page, Stderr::WithStdout,
                                {"CAR_AND_WHEELS_DRAWING_STEPS=100"});
  EXPECT_EQ(outcome.status, 0);
  const std::vector<std::string> line_steps = records(page, "<script>N(");
  ASSERT_EQ(line_steps.size(), 101U);
  EXPECT_TRUE(std::regex_match(line_steps[99],
                               std::regex(R"(<script>N\(\d+,".+",\d+,\[[0-9,]*\],.*\)</script>)")))
      << line_steps[99];
  EXPECT_TRUE(std::regex_match(line_steps.back(), std::regex(R"(<script>N\(\d+,null\)</script>)")))
      << line_steps.back();
}

// How long the page takes to open is a figure for heap/benchmark/drawing, not
// a test: here the page must be drawn, with a box for every block.
TEST(DrawingTest, DrawsAListOfAThousandNodesWithABoxForEachBlock) {
  SKIP_UNDER_A_SANITIZER();
  const std::string page = page_path("list");
  // The boxes are the blocks', whichever lines the run steps through; with
  // the steps on, the run takes ten times as long.
  const Outcome outcome =
      drawn(DRAWN_RUN, {"list"}, page, Stderr::WithStdout, {"CAR_AND_WHEELS_LINE_STEPS=0"});
  ASSERT_EQ(outcome.status, 0);
  // The step after the last node is made.
  const Shown shown = shown_at(page, 1002);
  SKIP_WITHOUT_A_BROWSER(shown);
  ASSERT_EQ(shown.status, 0);
  const auto blocks =
      std::count_if(shown.lines.begin(), shown.lines.end(),
                    [](const std::string& line) { return line.rfind("block ", 0) == 0; });
  EXPECT_EQ(blocks, 1002);
}

}  // namespace
