// Runs the small programs of steps_program.cpp on the traced heap and checks
// that each loss is named by the line that made it, in that line's function,
// and that the heap says once why it stops stepping through the lines.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "heap_lines.hpp"
#include "program_runner.hpp"
#include "source_lines.hpp"

namespace {

struct StepsCase {
  const char* program_case;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::vector<std::string> environment;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::vector<std::string> lines;
};

void PrintTo(const StepsCase& c, std::ostream* os) { *os << c.program_case; }

// The lines that say a block was lost or never released, and those that say
// the heap steps no more.
std::vector<std::string> lines_about_losses_and_steps(const std::string& text) {
  return lines_with_any_of(text, {"lost", "never released", "steps through"});
}

// "at the line in F() at tests/heap/steps_program.cpp:N", N the line marked `marker`.
std::string at_the_line(const char* function, const char* marker) {
  return std::string("at the line in ") + function + " at " +
         marked_place("tests/heap/steps_program.cpp", marker);
}

// The three lines of a list cut, with the two lost nodes named `when`.
std::vector<std::string> a_list_cut(const std::string& when) {
  return {"heap: #1 and #2 were lost " + when + ", new of 8 bytes each\n",
          "heap: #1 was never released, new of 8 bytes; it was lost " + when + "\n",
          "heap: #2 was never released, new of 8 bytes; it was lost " + when + "\n"};
}

std::vector<StepsCase> steps_cases() {
  const std::string overwritten =
      at_the_line("cases::a_pointer_overwritten()", "pointer-overwritten");
  const std::string cut = at_the_line("cases::a_list_cut()", "list-cut");
  const std::string cycle = at_the_line("cases::make_a_cycle()", "cycle-left");
  const std::string container = at_the_line("cases::leave_a_container()", "container-left");
  const std::vector<std::string> container_left_behind{
      "heap: #1 and #3 were lost " + container + ", new of 24 bytes each\n",
      "heap: #1 was never released, new of 24 bytes; it was lost " + container + "\n",
      "heap: #3 was never released, new of 24 bytes; it was lost " + container + "\n"};
  // The loop's variable holds #2, in its slot, until the function returns.
  const std::string at_the_return =
      at_the_line("cases::a_stale_copy_makes_the_loss_later()", "stale-copy-return");
  // Out of scope after the loop, the range-for's iterators hold nothing.
  const std::string dropped =
      at_the_line("cases::a_range_for_leaves_its_iterators()", "iterators-dropped");
  // A loss in every turn of a loop, said once for them all.
  const std::string each_turn =
      at_the_line("cases::a_loop_loses_a_node_each_turn()", "node-each-turn");
  const std::string every_other =
      at_the_line("cases::a_loop_keeps_every_other_node()", "node-every-other-turn");
  const std::string apart =
      at_the_line("cases::a_loop_whose_first_loss_is_found_apart()", "first-dropped");
  const std::string after_it =
      at_the_line("cases::a_loop_whose_first_loss_is_found_apart()", "apart-new");
  // In a module loaded with dlopen(), named by its own line.
  const std::string in_the_module = "at the line in lose_a_block_in_a_module() at " +
                                    marked_place("tests/heap/steps_module.cpp", "module-loss");
  const std::string storage_released =
      "by the delete of #1 in cases::a_constructor_throws_after_it_made_a_member() at " +
      marked_place("tests/heap/steps_program.cpp", "holder-made");
  const std::string at_its_call = "before the delete of #4 in cases::a_list_cut() at " +
                                  marked_place("tests/heap/steps_program.cpp", "cut-list-delete");
  std::vector<std::string> handles_sigtrap = a_list_cut(at_its_call);
  handles_sigtrap.insert(handles_sigtrap.begin(),
                         "heap: the program handles or blocks SIGTRAP, so the heap no longer "
                         "steps through its lines\n");
  std::vector<std::string> past_the_bound = a_list_cut(at_its_call);
  past_the_bound.insert(past_the_bound.begin(),
                        "heap: more than 100000 line steps, so the heap no longer steps through "
                        "the program's lines\n");
  return {
      {"a-pointer-overwritten",
       {},
       {"heap: #1 was lost " + overwritten + ", new of 4 bytes\n",
        "heap: #1 was never released, new of 4 bytes; it was lost " + overwritten + "\n"}},
      {"a-list-cut", {}, a_list_cut(cut)},
      {"a-cycle-left-when-a-function-returns",
       {},
       {"heap: #1 and #2 were lost " + cycle + ", new of 32 bytes each\n",
        "heap: #1 was never released, new of 32 bytes; it was lost " + cycle + "\n",
        "heap: #2 was never released, new of 32 bytes; it was lost " + cycle + "\n"}},
      {"a-container-left-when-a-function-returns", {}, container_left_behind},
      {"a-stale-copy-makes-the-loss-later",
       {},
       {"heap: #2 was lost " + at_the_return + ", new of 8 bytes\n",
        "heap: #2 was never released, new of 8 bytes; it was lost " + at_the_return + "\n"}},
      {"held-by-main-until-exit",
       {},
       {"heap: #1 was never released, new of 4 bytes; it was lost at exit\n"}},
      {"a-list-cut", {"CAR_AND_WHEELS_LINE_STEPS=0"}, a_list_cut(at_its_call)},
      {"a-program-that-handles-sigtrap", {}, handles_sigtrap},
      {"more-steps-than-the-bound", {}, past_the_bound},
      {"a-range-for-leaves-its-iterators",
       {},
       {"heap: #1 and #2 were lost " + dropped + ", 36 bytes in all\n",
        "heap: #1 was never released, new of 24 bytes; it was lost " + dropped + "\n",
        "heap: #2 was never released, new of 12 bytes; it was lost " + dropped + "\n"}},
      {"a-loop-loses-a-node-each-turn",
       {},
       {"heap: #1 to #4 (4 blocks) were lost " + each_turn + ", new of 8 bytes each\n",
        "heap: #1 to #4 (4 blocks) were never released, new of 8 bytes each; they were lost " +
            each_turn + "\n"}},
      {"a-loop-keeps-every-other-node",
       {},
       {"heap: #1 and 3 more (4 blocks) were lost " + every_other + ", new of 8 bytes each\n",
        "heap: #1 and 3 more (4 blocks) were never released, new of 8 bytes each; they were lost " +
            every_other + "\n"}},
      {"a-loop-whose-first-loss-is-found-apart",
       {},
       {"heap: #1 was lost " + apart + ", new of 8 bytes\n",
        "heap: #2 to #5 (4 blocks) were lost " + after_it + ", new of 8 bytes each\n",
        "heap: #1 was never released, new of 8 bytes; it was lost " + apart + "\n",
        "heap: #2 to #5 (4 blocks) were never released, new of 8 bytes each; they were lost " +
            after_it + "\n"}},
      // Only xmm7 holds the pointer at a step, or the upper half of ymm7, or only the red zone of a
      // function that calls no other: held all the same.
      {"a-pointer-only-in-a-vector-register", {}, {}},
      {"a-pointer-only-in-a-wide-vector-register", {}, {}},
      {"a-pointer-only-in-a-leaf-functions-red-zone", {}, {}},
      {"a-loss-in-a-module-loaded-later",
       {},
       {"heap: #1 was lost " + in_the_module + ", new of 4 bytes\n",
        "heap: #1 was never released, new of 4 bytes; it was lost " + in_the_module + "\n"}},
      // The clean-up holds the storage as it gives it back: not lost at the throw.
      {"a-constructor-throws-after-it-made-a-member",
       {},
       {"heap: #2 was lost " + storage_released + ", new of 4 bytes\n",
        "heap: #2 was never released, new of 4 bytes; it was lost " + storage_released + "\n"}},
  };
}

class LineStepsTest : public testing::TestWithParam<StepsCase> {};

TEST_P(LineStepsTest, NamesEachLossByTheLineThatMadeItOrSaysWhyItStopsStepping) {
#if !defined(HEAP_NAMES_THE_CODE) || !defined(__x86_64__)
  GTEST_SKIP() << "the heap steps through lines only with libdw, on x86-64";
#endif
#ifdef UNDER_SANITIZER
  if (std::string(GetParam().program_case) == "a-range-for-leaves-its-iterators") {
    GTEST_SKIP() << "AddressSanitizer moves the iterators, whose address is taken, to a frame of"
                    " its own, placed from a register";
  }
#endif
  const Outcome result =
      run(STEPS_PROGRAM, {GetParam().program_case}, Stdout::Pipe, GetParam().environment);
  EXPECT_EQ(GetParam().lines, lines_about_losses_and_steps(result.err)) << result.err;
  EXPECT_EQ(0, result.status);
}

std::string test_name(const StepsCase& c) {
  const std::string name = test_name_of(c.program_case);
  return c.environment.empty() ? name : name + "WithStepsOff";
}

INSTANTIATE_TEST_SUITE_P(EachWayOfLosingABlockAtALine, LineStepsTest,
                         testing::ValuesIn(steps_cases()),
                         [](const testing::TestParamInfo<StepsCase>& test) {
                           return test_name(test.param);
                         });

// A loss held back to be said with its repeats keeps its place among the
// trace's other lines as nearly as that allows: the first node's loss, at a
// line of its own, goes out once the next loss is found at another line, one
// call later than alone, and the run of the others as the call after the loop
// ends it, before that call's line.
TEST(RepeatedLossTest, SaysTheLossesOfALoopWhereTheLoopEndsAmongTheTracesOtherLines) {
#if !defined(HEAP_NAMES_THE_CODE) || !defined(__x86_64__)
  GTEST_SKIP() << "the heap steps through lines only with libdw, on x86-64";
#endif
  const Outcome result =
      run(STEPS_PROGRAM, {"a-loop-whose-first-loss-is-found-apart"}, Stdout::Pipe);
  const std::string apart =
      at_the_line("cases::a_loop_whose_first_loss_is_found_apart()", "first-dropped");
  const std::string after_it =
      at_the_line("cases::a_loop_whose_first_loss_is_found_apart()", "apart-new");
  const std::vector<std::string> trace{
      "heap: new #1, 8 bytes\n",
      "heap: new #2, 8 bytes\n",
      "heap: new #3, 8 bytes\n",
      "heap: #1 was lost " + apart + ", new of 8 bytes\n",
      "heap: new #4, 8 bytes\n",
      "heap: new #5, 8 bytes\n",
      "heap: new #6, 8 bytes\n",
      "heap: #2 to #5 (4 blocks) were lost " + after_it + ", new of 8 bytes each\n",
      "heap: delete #6\n",
      "heap: #1 was never released, new of 8 bytes; it was lost " + apart + "\n",
      "heap: #2 to #5 (4 blocks) were never released, new of 8 bytes each; they were lost " +
          after_it + "\n"};
  EXPECT_EQ(trace, lines_with_any_of(result.err, {""})) << result.err;
  EXPECT_EQ(0, result.status);
}

}  // namespace
