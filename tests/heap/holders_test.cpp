// Runs the small programs of holders_program.cpp on the traced heap and checks
// the heap's lines that say which blocks were lost and when, that it does not
// look, or that a block was never released: a held block must never be called
// lost, and a lost one must be named at the call that lost it.
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "heap_lines.hpp"
#include "program_runner.hpp"
#include "source_lines.hpp"

namespace {

struct HoldersCase {
  const char* program_case;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::vector<std::string> lines;
};

void PrintTo(const HoldersCase& c, std::ostream* os) { *os << c.program_case; }

std::vector<std::string> lines_that_say_what_became_of_blocks(const std::string& text) {
  return lines_with_any_of(text, {"lost", "never released", "does not look", "still held"});
}

// " in F() at tests/heap/holders_program.cpp:N", N the line marked `marker`, where
// the heap names the code.
std::string in(const char* function, const char* marker) {
#ifdef HEAP_NAMES_THE_CODE
  return std::string(" in ") + function + " at " +
         marked_place("tests/heap/holders_program.cpp", marker);
#else
  static_cast<void>(function);
  static_cast<void>(marker);
  return "";
#endif
}

// `text` as a regular expression that matches it alone.
std::string as_a_regex(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
}

// What holds a block at exit, "global (static storage)", where the heap names
// the code; otherwise only the kind of storage.
std::string named(const std::string& variable_and_storage) {
#ifdef HEAP_NAMES_THE_CODE
  return variable_and_storage;
#else
  const std::size_t open = variable_and_storage.find('(');
  return variable_and_storage.substr(open + 1, variable_and_storage.size() - open - 2);
#endif
}

std::vector<HoldersCase> holders_cases() {
  const std::string overwritten = in("cases::overwritten()", "overwritten");
  const std::string by_its_holder =
      in("cases::lost_by_the_release_of_its_holder()", "holder-released");
  const std::string call_the_heap = in("cases::call_the_heap()", "call-the-heap");
  const std::string null_release =
      in("cases::found_at_the_release_of_a_null_pointer()", "null-release");
  // Each turn's new finds the block the turn before the last made lost.
  const std::string each_turn = in("cases::a_loop_loses_a_block_each_turn()", "block-each-turn");
  const std::string after_the_loop =
      in("cases::a_loop_loses_a_block_each_turn()", "after-the-loop");
  const std::string every_other =
      in("cases::a_loop_keeps_every_other_block()", "every-other-block");
  // A block, #1 unless told, lost before the heap's next call, and never
  // released.
  const auto lost_at_the_call = [&call_the_heap](const std::string& made,
                                                 const std::string& number = "#1") {
    return std::vector<std::string>{"heap: " + number + " was lost before the new of 4 bytes" +
                                        call_the_heap + ", " + made + "\n",
                                    "heap: " + number + " was never released, " + made +
                                        "; it was lost before the new of 4 bytes" + call_the_heap +
                                        "\n"};
  };
  // #1, lost before the heap's next call where no look could read what held
  // it, and then released by the program, which only the case of the pipe
  // shows.
  const std::vector<std::string> lost_then_released{
      "heap: #1 was lost before the new of 4 bytes" + call_the_heap + ", new of 4 bytes\n",
      "heap: #1, which an earlier line called lost, is released: a pointer to it was where the "
      "heap cannot look\n"};
  return {
      {"overwritten",
       {"heap: #1 was lost before the delete of #2" + overwritten + ", new of 4 bytes\n",
        "heap: #1 was never released, new of 4 bytes; it was lost before the delete of #2" +
            overwritten + "\n"}},
      {"lost-by-the-release-of-its-holder",
       {"heap: #2 was lost by the delete of #1" + by_its_holder + ", new of 4 bytes\n",
        "heap: #2 was never released, new of 4 bytes; it was lost by the delete of #1" +
            by_its_holder + "\n"}},
      {"a-cycle-of-two",
       {"heap: #1 and #2 were lost before the new of 4 bytes" + call_the_heap +
            ", new of 32 bytes each\n",
        "heap: #1 was never released, new of 32 bytes; it was lost before the new of 4 bytes" +
            call_the_heap + "\n",
        "heap: #2 was never released, new of 32 bytes; it was lost before the new of 4 bytes" +
            call_the_heap + "\n"}},
      // Each place the program keeps a pointer, then the same pointer dropped
      // for real, so that a place read too widely cannot pass.
      {"held-by-memory-from-malloc", {}},
      {"lost-with-the-memory-from-malloc-that-held-it", lost_at_the_call("new of 4 bytes")},
      // Memory from malloc is no root, and a chunk freed holds nothing, even
      // where its bytes and a stale pointer to it are left.
      {"lost-with-a-struct-from-malloc-that-nothing-holds", lost_at_the_call("new of 4 bytes")},
      {"lost-with-a-freed-struct-that-a-stale-pointer-points-to",
       lost_at_the_call("new of 4 bytes")},
      {"held-by-a-mallocators-storage", {}},
      {"held-by-an-object-placed-in-memory-from-malloc", {}},
      {"held-by-the-environment", {}},
      {"lost-once-out-of-the-environment", lost_at_the_call("new[] of 26 bytes")},
      {"held-by-the-argument-vector", {}},
      {"lost-from-the-argument-vector", lost_at_the_call("new[] of 8 bytes")},
      {"held-by-a-new-handlers-frame", {}},
      {"lost-in-a-new-handler", lost_at_the_call("new of 4 bytes")},
      {"held-by-memory-the-program-mapped", {}},
      {"lost-once-dropped-from-memory-the-program-mapped", lost_at_the_call("new of 4 bytes")},
      {"lost-with-the-memory-the-program-mapped-that-held-it", lost_at_the_call("new of 4 bytes")},
      // #1 in the page unmapped, #2 in the page after it, still mapped.
      {"lost-with-the-page-unmapped-that-held-it", lost_at_the_call("new of 4 bytes")},
      {"held-by-memory-the-program-mapped-and-grew", {}},
      // Not read while unreadable, and the program runs on.
      {"lost-while-memory-the-program-mapped-is-unreadable", lost_at_the_call("new of 4 bytes")},
      {"held-by-memory-the-program-mapped-until-exit",
       {"heap: #1 is still held at exit by memory the program mapped, new of 4 bytes\n"}},
      // Only the kernel holds it, in a pipe, where no look can read: called
      // lost, and taken back once it is released.
      {"held-by-a-pipe", lost_then_released},
      {"found-at-the-release-of-a-null-pointer",
       {"heap: #1 was lost before the delete of a null pointer" + null_release +
            ", new of 4 bytes\n",
        "heap: #1 was never released, new of 4 bytes; it was lost before the delete of a null "
        "pointer" +
            null_release + "\n"}},
      // At exit, with main gone, the stack holds nothing.
      {"held-by-the-stack-until-exit",
       {"heap: #1 was never released, new of 4 bytes; it was lost at exit\n"}},
      // The same loss in every turn is said once; the last one, found at the
      // release after the loop, is another.
      {"a-loop-loses-a-block-each-turn",
       {"heap: #1 to #3 (3 blocks) were lost before the new of 4 bytes" + each_turn +
            ", new of 4 bytes each\n",
        "heap: #4 was lost before the delete of #5" + after_the_loop + ", new of 4 bytes\n",
        "heap: #1 to #3 (3 blocks) were never released, new of 4 bytes each; they were lost "
        "before the new of 4 bytes" +
            each_turn + "\n",
        "heap: #4 was never released, new of 4 bytes; it was lost before the delete of #5" +
            after_the_loop + "\n"}},
      {"a-loop-keeps-every-other-block",
       {"heap: #1 and 3 more (4 blocks) were lost before the new of 4 bytes" + every_other +
            ", new of 4 bytes each\n",
        "heap: #1 and 3 more (4 blocks) were never released, new of 4 bytes each; they were lost "
        "before the new of 4 bytes" +
            every_other + "\n"}},
      {"held-by-a-global",
       {"heap: #1 is still held at exit by " + named("cases::global_pointer (static storage)") +
        ", new of 4 bytes\n"}},
      {"held-by-a-global-named-g",
       {"heap: #1 is still held at exit by " + named("g (static storage)") + ", new of 4 bytes\n"}},
      {"held-by-a-thread-local",
       {"heap: #1 is still held at exit by thread-local storage, new of 4 bytes\n"}},
      {"held-by-an-exception", {}},
      {"held-by-a-struct-thrown-until-it-is-caught", {}},
      {"lost-once-a-struct-thrown-is-caught", lost_at_the_call("new of 4 bytes")},
      {"held-only-by-an-interior-pointer", {}},
      {"held-by-the-standard-library", {}},
      {"a-list-of-a-thousand-nodes", {}},
      {"other-threads", {}},
      // Suspected while the others run, called lost once main is alone.
      {"three-threads-run-while-main-loses-a-block", lost_at_the_call("new of 4 bytes", "#4")},
      {"held-by-a-threads-result-until-it-is-joined", {}},
      {"held-by-an-ended-threads-result-until-it-is-joined", {}},
      {"lost-once-its-thread-is-joined", lost_at_the_call("new of 4 bytes")},
      {"held-by-a-threads-specific-value", {}},
  };
}

class TracedHeapHoldersTest : public testing::TestWithParam<HoldersCase> {};

#ifdef UNDER_SANITIZER
// Whether a case holds its block in memory from malloc or mmap, which the
// traced heap reads only where it records those calls.
bool held_by_malloc(const std::string& program_case) {
  return program_case == "held-by-memory-from-malloc" ||
         program_case == "held-by-a-mallocators-storage" ||
         program_case == "held-by-an-object-placed-in-memory-from-malloc" ||
         program_case == "held-by-the-environment" ||
         program_case == "held-by-memory-the-program-mapped" ||
         program_case == "held-by-memory-the-program-mapped-until-exit" ||
         program_case == "lost-with-the-page-unmapped-that-held-it" ||
         program_case == "held-by-memory-the-program-mapped-and-grew";
}
#endif

TEST_P(TracedHeapHoldersTest, NamesEachLostBlockOnceAtTheCallThatLostItAndNoHeldOne) {
#ifdef UNDER_SANITIZER
  if (held_by_malloc(GetParam().program_case)) {
    GTEST_SKIP() << "the sanitizer's malloc, which the heap does not record";
  }
#endif
  // The looks at the heap's calls alone; the steps through the lines have
  // their own test.
  std::optional<TakingBackExpected> in_a_pipe;
  if (std::string(GetParam().program_case) == "held-by-a-pipe") {
    in_a_pipe.emplace();
  }
  const Outcome result = run(HOLDERS_PROGRAM, {GetParam().program_case}, Stdout::Pipe,
                             {"CAR_AND_WHEELS_LINE_STEPS=0"});
  EXPECT_EQ(GetParam().lines, lines_that_say_what_became_of_blocks(result.err)) << result.err;
  EXPECT_EQ(0, result.status);
}

INSTANTIATE_TEST_SUITE_P(EachWayOfHoldingOrLosingABlock, TracedHeapHoldersTest,
                         testing::ValuesIn(holders_cases()),
                         [](const testing::TestParamInfo<HoldersCase>& test) {
                           return test_name_of(test.param.program_case);
                         });

// Optimized, a program keeps pointers in registers and in places it picks
// itself; preloaded, the heap finds it as any program. Still no held block
// is called lost. (A block in a pipe may be held there by a stale copy in a
// register, so that case is left to the program built as it is above.)
class OptimizedHoldersTest : public testing::TestWithParam<const char*> {};

TEST_P(OptimizedHoldersTest, CallsNoHeldBlockLostOnTheHeapPreloaded) {
#ifdef UNDER_SANITIZER
  GTEST_SKIP() << "a program under a sanitizer does not start with the heap preloaded";
#endif
  const Outcome result = run(HOLDERS_PROGRAM_OPTIMIZED, {GetParam()}, Stdout::Pipe,
                             {std::string("LD_PRELOAD=") + TRACING_HEAP});
  for (const std::string& line : lines_that_say_what_became_of_blocks(result.err)) {
    EXPECT_EQ(std::string::npos, line.find("lost")) << line;
    EXPECT_EQ(std::string::npos, line.find("never released")) << line;
  }
  EXPECT_EQ(0, result.status);
}

INSTANTIATE_TEST_SUITE_P(
    EachWayOfHoldingABlock, OptimizedHoldersTest,
    testing::Values("held-by-memory-from-malloc", "held-by-a-mallocators-storage",
                    "held-by-an-object-placed-in-memory-from-malloc", "held-by-the-environment",
                    "held-by-the-argument-vector", "held-by-a-threads-result-until-it-is-joined",
                    "held-by-a-threads-specific-value", "held-by-an-exception",
                    "held-only-by-an-interior-pointer", "held-by-the-standard-library",
                    "a-list-of-a-thousand-nodes", "other-threads", "unsynchronized-streams",
                    "a-locale-of-its-own", "held-by-a-global", "held-by-a-thread-local",
                    "held-by-memory-the-program-mapped",
                    "held-by-memory-the-program-mapped-until-exit",
                    "held-by-memory-the-program-mapped-and-grew",
                    "held-by-an-ended-threads-result-until-it-is-joined",
                    "held-by-a-struct-thrown-until-it-is-caught"),
    [](const testing::TestParamInfo<const char*>& test) { return test_name_of(test.param); });

// "122,880": thousands apart, as the heap writes a count.
std::string with_commas(std::size_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) {
    digits.insert(at - 3, ",");
  }
  return digits;
}

// `text` matched as it stands, in a regular expression.
std::string escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

struct StandardLibraryCase {
  const char* program_case;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::string summary;  // a regular expression
};

void PrintTo(const StandardLibraryCase& c, std::ostream* os) { *os << c.program_case; }

// The line's form, where the count depends on the standard library's version.
const char* const any_summary =
    "heap: [1-9][0-9,]* blocks? of [1-9][0-9,]* bytes? (is|are) still held by the standard "
    "library\n";

std::vector<StandardLibraryCase> standard_library_cases() {
#ifdef __GLIBCXX__
  // libstdc++ gives each of the six standard streams, cin, cout and cerr and
  // their wide twins, a buffer of BUFSIZ characters of its own, made with
  // new[], once they no longer go through the C library's: three of BUFSIZ
  // bytes and three of BUFSIZ wide characters, which output through cout
  // only fills.
  constexpr std::size_t characters = BUFSIZ;
  const std::size_t buffers = 3 * characters + 3 * characters * sizeof(wchar_t);
  const std::string streams = escaped("heap: 6 blocks of " + with_commas(buffers) +
                                      " bytes are still held by the standard library\n");
#else
  const std::string streams = any_summary;
#endif
  // A locale's facets are many, and how many changes from version to version.
  return {{"unsynchronized-streams", streams}, {"a-locale-of-its-own", any_summary}};
}

// The standard library's streams and locales keep blocks for good: one line
// counts them all.
class StandardLibraryHoldersTest : public testing::TestWithParam<StandardLibraryCase> {};

TEST_P(StandardLibraryHoldersTest, CountsItsBlocksInOneLineAndCallsNoneLostOrNeverReleased) {
  // The C library keeps a locale's copy from malloc for good too, which a
  // sanitizer's leak check would call a leak.
  const Outcome result = run(HOLDERS_PROGRAM, {GetParam().program_case}, Stdout::Pipe,
                             {"ASAN_OPTIONS=detect_leaks=0"});
  const std::vector<std::string> lines = lines_that_say_what_became_of_blocks(result.err);
  ASSERT_EQ(1U, lines.size()) << result.err;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(GetParam().summary)))
      << lines[0] << " does not match " << GetParam().summary;
  EXPECT_EQ(0, result.status);
}

INSTANTIATE_TEST_SUITE_P(EachUseThatKeepsBlocks, StandardLibraryHoldersTest,
                         testing::ValuesIn(standard_library_cases()),
                         [](const testing::TestParamInfo<StandardLibraryCase>& test) {
                           return test_name_of(test.param.program_case);
                         });

// While at most 1,000 blocks live, every one of the first 20,000 calls is
// looked at. What is counted are the calls, so the run needs no steps through
// the lines, which would look at each of them too and make the run several
// times as long.
TEST(TracedHeapHoldersTest, LooksAtEveryCallOfAListOfAThousandNodes) {
  const Outcome result = run(HOLDERS_PROGRAM, {"a-list-of-a-thousand-nodes"}, Stdout::File,
                             {"CAR_AND_WHEELS_COUNT_LOOKS=1", "CAR_AND_WHEELS_LINE_STEPS=0"});
  EXPECT_NE(std::string::npos, result.err.find("\nheap: 2000 of 2000 calls were looked at\n"))
      << result.err.substr(result.err.size() > 200 ? result.err.size() - 200 : 0);
  EXPECT_EQ(0, result.status);
}

// Which calls a look is made at past the bound depends on how long looks
// take. What is certain: every call is looked at while at most 1,000 blocks
// live, the first thousand news and the last thousand deletes of the 6,003
// calls, so at least 2,000 of them; and so the block lost after the last new
// is found at a delete, of #2004 at the latest, the first made with no more
// than 1,000 blocks live. It is named with the window from the last call
// looked at, one of the news, to that delete, or only by that delete where
// the call before it was looked at too.
TEST(TracedHeapHoldersTest, NamesALossAmongManyBlocksWithTheWindowItLiesInFromItsEarlierEnd) {
  const Outcome result = run(HOLDERS_PROGRAM, {"a-loss-among-many-blocks"}, Stdout::File,
                             {"CAR_AND_WHEELS_COUNT_LOOKS=1", "CAR_AND_WHEELS_LINE_STEPS=0"});
  const std::vector<std::string> lines = lines_that_say_what_became_of_blocks(result.err);
  ASSERT_EQ(2U, lines.size()) << result.err;
  const std::string a_new = "new of 4 bytes(" +
                            escaped(in("cases::a_loss_among_many_blocks()", "many-blocks-new")) +
                            "|" + escaped(in("cases::lose_a_block()", "lose-a-block")) + ")";
  const std::string the_delete =
      "delete of #([0-9]+)" +
      escaped(in("cases::a_loss_among_many_blocks()", "many-blocks-delete"));
  const std::regex lost("heap: #3002 was lost ((before|between the " + a_new + " and) the " +
                        the_delete + "), new of 4 bytes\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, lost)) << lines[0];
  const int released = std::stoi(match[4]);
  EXPECT_GE(released, 2);
  EXPECT_LE(released, 2004);
  EXPECT_EQ(lines[1],
            "heap: #3002 was never released, new of 4 bytes; it was lost " + match[1].str() + "\n");
  const std::regex counted("\nheap: ([0-9]+) of 6003 calls were looked at\n");
  ASSERT_TRUE(std::regex_search(result.err, match, counted)) << result.err;
  const int looked_at = std::stoi(match[1]);
  EXPECT_GE(looked_at, 2000);
  EXPECT_LT(looked_at, 6003);
  EXPECT_EQ(0, result.status);
}

// When each block was lost, as the lines of `err` say it: before exit, with
// the lines that name those found at a call, and at exit, in order.
struct WhenLost {
  std::map<int, std::string> at_a_call;
  std::vector<std::pair<int, std::string>> at_exit;
  std::vector<std::string> other_lines;
};

WhenLost when_lost(const std::string& err) {
  WhenLost found;
  const std::regex lost(
      "heap: (#[0-9]+(, #[0-9]+)*( and #[0-9]+)?) (was|were) lost (.*), new of 4 bytes( each)?\n");
  const std::regex never("heap: #([0-9]+) was never released, new of 4 bytes; it was lost (.*)\n");
  const std::regex number("#([0-9]+)");
  for (const std::string& line : lines_that_say_what_became_of_blocks(err)) {
    std::smatch parts;
    if (std::regex_match(line, parts, never)) {
      found.at_exit.emplace_back(std::stoi(parts[1]), parts[2]);
    } else if (std::regex_match(line, parts, lost)) {
      const std::string blocks = parts[1];
      for (std::sregex_iterator n(blocks.begin(), blocks.end(), number), end; n != end; ++n) {
        found.at_a_call.emplace(std::stoi((*n)[1]), parts[5]);
      }
    } else {
      found.other_lines.push_back(line);
    }
  }
  return found;
}

// Where losses-past-the-first-calls releases its blocks, " in ... at ...:N".
std::string at_the_releases() {
  return in("cases::losses_past_the_first_calls()", "releases-past-the-first-calls");
}

// What is wrong with `when`, said of block `dropped` of
// losses-past-the-first-calls found past the first calls, or "" for nothing:
// the window from the last call looked at, a release of a block before it,
// to the release of one after it or exit; or, where that call was the one
// just before, the next call.
std::string wrong_past_the_first_calls(int dropped, const std::string& when, bool& a_window) {
  const std::string at = as_a_regex(at_the_releases());
  const std::regex before("before the delete of #([0-9]+)" + at);
  const std::regex window("between the delete of #([0-9]+)" + at + " and (the delete of #([0-9]+)" +
                          at + "|exit)");
  std::smatch ends;
  a_window = std::regex_match(when, ends, window);
  if (a_window) {
    const bool in_order =
        std::stoi(ends[1]) < dropped && (ends[2] == "exit" || std::stoi(ends[3]) > dropped);
    return in_order ? "" : "a window out of order: " + when;
  }
  if (std::regex_match(when, ends, before)) {
    return std::stoi(ends[1]) > dropped ? "" : "a call before the drop: " + when;
  }
  return "neither a window nor a call: " + when;
}

// What is wrong with what the lines say of the 30 blocks that
// losses-past-the-first-calls drops, #6, #16 and so on, one line for each;
// and how many of them name a window.
std::string wrong_with_the_drops(const WhenLost& lost, int& windows) {
  std::string wrong;
  windows = 0;
  for (std::size_t i = 0; i < lost.at_exit.size(); ++i) {
    const int dropped = lost.at_exit[i].first;
    const std::string& when = lost.at_exit[i].second;
    const std::string block = "#" + std::to_string(dropped) + ": ";
    if (dropped != static_cast<int>(10 * i + 6)) {
      wrong += block + "not the one dropped next\n";
      continue;
    }
    // The releases up to #22 are among the first calls.
    bool a_window = false;
    std::string wrong_here;
    if (dropped < 22) {
      const std::string next_call =
          "before the delete of #" + std::to_string(dropped + 1) + at_the_releases();
      wrong_here = when == next_call ? "" : "not the next call: " + when;
    } else {
      wrong_here = wrong_past_the_first_calls(dropped, when, a_window);
    }
    if (!wrong_here.empty()) {
      wrong += block;
      wrong += wrong_here;
      wrong += "\n";
    }
    windows += a_window ? 1 : 0;
    // Found at a call, it was said then, in the same words.
    const bool at_exit = when.find(" and exit") != std::string::npos;
    const auto said = lost.at_a_call.find(dropped);
    const std::string said_at_a_call = said == lost.at_a_call.end() ? "" : said->second;
    if (said_at_a_call != (at_exit ? "" : when)) {
      wrong += block;
      wrong += "said at a call: " + said_at_a_call + "\n";
    }
  }
  return wrong;
}

// With the first calls looked at made 320, the blocks dropped among them are
// each named at the next call. Past them the heap looks as often as keeps its
// looks within their share of the time, so which calls it looks at depends on
// the machine; but a block dropped there is found at a later look or at exit,
// with the window since the last call looked at, which came before the drop,
// to the call that found it, after the drop.
TEST(TracedHeapHoldersTest, NamesALossPastTheFirstCallsWithTheWindowItLiesIn) {
  const Outcome result = run(HOLDERS_PROGRAM, {"losses-past-the-first-calls"}, Stdout::File,
                             {"CAR_AND_WHEELS_FIRST_CALLS_LOOKED_AT=320",
                              "CAR_AND_WHEELS_COUNT_LOOKS=1", "CAR_AND_WHEELS_LINE_STEPS=0"});
  ASSERT_EQ(0, result.status);
  // 300 news, then a delete of each block but the 30 dropped.
  const std::regex counted("\nheap: ([0-9]+) of 570 calls were looked at\n");
  std::smatch looked;
  ASSERT_TRUE(std::regex_search(result.err, looked, counted)) << result.err;
  EXPECT_GE(std::stoi(looked[1]), 320);
  EXPECT_LT(std::stoi(looked[1]), 570);
  const WhenLost lost = when_lost(result.err);
  EXPECT_EQ(std::vector<std::string>{}, lost.other_lines);
  ASSERT_EQ(30U, lost.at_exit.size()) << result.err;
  int windows = 0;
  EXPECT_EQ("", wrong_with_the_drops(lost, windows)) << result.err;
  EXPECT_GT(windows, 0) << result.err;
}

}  // namespace
