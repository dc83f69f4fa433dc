// Runs the programs of library_losses_program.cpp on the traced heap, built
// by g++ and clang++ at -O0 and -O2 with the heap preloaded, and linked with
// it: a block whose last pointer a container or a wrapper drops is named lost
// by the line that dropped it, though the pointer stays behind in the
// library's storage; and a twin that keeps the pointer elsewhere loses
// nothing.
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "heap_lines.hpp"
#include "program_runner.hpp"
#include "source_lines.hpp"

namespace {

struct Build {
  std::string name;  // "GxxO2": the compiler and the level
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  bool built;  // false where the compiler is not installed
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::string program;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  bool preloaded;  // or linked with the traced heap
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  bool optimized;
};

void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

std::vector<Build> builds() {
  const auto built = [](const char* name) { return std::string(LIBRARY_LOSSES "/") + name; };
  return {
      {"LinkedO0", true, LIBRARY_LOSSES_LINKED, false, false},
      {"GxxO0", *GXX != '\0', built("gxx_O0"), true, false},
      {"ClangxxO0", *CLANGXX != '\0', built("clangxx_O0"), true, false},
      {"GxxO2", *GXX != '\0', built("gxx_O2"), true, true},
      {"ClangxxO2", *CLANGXX != '\0', built("clangxx_O2"), true, true},
  };
}

struct LossCase {
  const char* name;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* function;  // as the heap names it, "a_vector_pops_back()"
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* marker;  // of the line that loses the block
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  unsigned block;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* out;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

std::vector<LossCase> loss_cases() {
  return {
      {"a-vector-pops-back", "a_vector_pops_back()", "vector-pop-back", 3, "2\n1\n"},
      {"a-vector-is-cleared", "a_vector_is_cleared()", "vector-clear", 1, "3\n"},
      {"a-list-pops-front", "a_list_pops_front()", "list-pop-front", 1, "1\n2\n"},
      {"a-queue-pops", "a_queue_pops()", "queue-pop", 3, "1\n2\n"},
      {"a-priority-queue-pops", "a_priority_queue_pops()", "priority-queue-pop", 3, "2\n1\n"},
      {"a-map-erases", "a_map_erases()", "map-erase", 3, "2\n1\n"},
      {"an-unordered-map-erases", "an_unordered_map_erases()", "unordered-map-erase", 4, "2\n1\n"},
      {"an-optional-is-reset", "an_optional_is_reset()", "optional-reset", 1, "1\n"},
      {"an-optional-is-assigned-nothing", "an_optional_is_assigned_nothing()",
       "optional-assigned-nothing", 1, "1\n"},
      {"a-variant-is-assigned-another-alternative", "a_variant_is_assigned_another_alternative()",
       "variant-assigned", 1, "1\n"},
      {"an-any-is-assigned-another-value", "an_any_is_assigned_another_value()", "any-assigned", 1,
       "1\n"},
      {"a-function-is-assigned-another-lambda", "a_function_is_assigned_another_lambda()",
       "function-assigned", 1, "1\n"},
      {"an-element-made-in-a-vectors-spare-room", "Made::Made(int)", "made-in-spare-room", 2,
       "1\n2\n2\n"},
      {"a-temporary-kept-by-a-reference-to-its-base",
       "a_temporary_kept_by_a_reference_to_its_base()", "base-kept", 2, "2\n1\n"},
      {"a-temporary-kept-by-an-aggregates-reference",
       "a_temporary_kept_by_an_aggregates_reference()", "aggregate-kept", 2, "2\n1\n"},
  };
}

Outcome run_case(const Build& build, const char* name) {
  const std::vector<std::string> environment =
      build.preloaded ? std::vector<std::string>{"LD_PRELOAD=" TRACING_HEAP}
                      : std::vector<std::string>{};
  return run(build.program, {name}, Stdout::Pipe, environment);
}

// Why a build cannot run, or "".
std::string not_run(const Build& build) {
  if (!build.built) {
    return "the compiler is not installed, so the program was not built with it";
  }
#ifdef UNDER_SANITIZER
  if (build.preloaded) {
    return "the preloaded heap carries the sanitizer's runtime, which must come first";
  }
#endif
  return "";
}

using LibraryLoss = std::tuple<Build, LossCase>;
class LibraryLossTest : public testing::TestWithParam<LibraryLoss> {};

TEST_P(LibraryLossTest, NamesTheLossByTheLineThatDroppedThePointer) {
  const auto& [build, loss] = GetParam();
  if (!not_run(build).empty()) {
    GTEST_SKIP() << not_run(build);
  }
#if !defined(HEAP_NAMES_THE_CODE) || !defined(__x86_64__) || defined(UNDER_SANITIZER)
  GTEST_SKIP() << "the heap steps through lines only with libdw, on x86-64, and AddressSanitizer "
                  "moves a vector whose address is taken out of its frame";
#endif
  const Outcome result = run_case(build, loss.name);
  EXPECT_EQ(loss.out, result.out);
  EXPECT_EQ(0, result.status);
  if (build.optimized) {
    // Optimized, the compiler keeps copies of the pointer in registers and
    // slots no variable names, and the line named is where the last went.
    EXPECT_EQ(1U, lines_with_any_of(result.err, {"never released"}).size()) << result.err;
    return;
  }
  const std::string block = "#" + std::to_string(loss.block);
  const std::string when = std::string("at the line in cases::") + loss.function + " at " +
                           marked_place("tests/heap/library_losses_program.cpp", loss.marker);
  EXPECT_EQ(
      (std::vector<std::string>{
          "heap: " + block + " was lost " + when + ", new of 4 bytes\n",
          "heap: " + block + " was never released, new of 4 bytes; it was lost " + when + "\n"}),
      lines_with_any_of(result.err, {"lost", "never released"}));
}

// "GxxO2_AVectorPopsBack".
template <typename Case>
std::string test_name(const testing::TestParamInfo<std::tuple<Build, Case>>& test) {
  return std::get<Build>(test.param).name + "_" + test_name_of(std::get<Case>(test.param).name);
}

INSTANTIATE_TEST_SUITE_P(EachBuildAndContainer, LibraryLossTest,
                         testing::Combine(testing::ValuesIn(builds()),
                                          testing::ValuesIn(loss_cases())),
                         test_name<LossCase>);

struct TwinCase {
  const char* name;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* out;
};

void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.name; }

using KeptTwin = std::tuple<Build, TwinCase>;
class KeptTwinTest : public testing::TestWithParam<KeptTwin> {};

TEST_P(KeptTwinTest, CallsNothingLostWhereThePointerWasKeptElsewhere) {
  const auto& [build, twin] = GetParam();
  if (!not_run(build).empty()) {
    GTEST_SKIP() << not_run(build);
  }
  const Outcome result = run_case(build, twin.name);
  EXPECT_EQ(std::vector<std::string>{}, lines_with_any_of(result.err, {"lost", "never released"}))
      << result.err;
  EXPECT_EQ(twin.out, result.out);
  EXPECT_EQ(0, result.status);
}

INSTANTIATE_TEST_SUITE_P(
    EachBuildAndContainer, KeptTwinTest,
    testing::Combine(testing::ValuesIn(builds()),
                     testing::Values(TwinCase{"a-vector-pops-back-what-it-kept", "2\n"},
                                     TwinCase{"a-list-pops-front-what-it-kept", "1\n"},
                                     TwinCase{"a-priority-queue-pops-what-it-kept", "2\n"},
                                     TwinCase{"a-map-erases-what-it-kept", "2\n"},
                                     TwinCase{"an-optional-is-reset-after-its-value-is-kept",
                                              "1\n"})),
    test_name<TwinCase>);

}  // namespace
