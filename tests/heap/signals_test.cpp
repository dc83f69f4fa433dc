// Runs the small programs of signals_program.cpp on the traced heap, linked
// in and preloaded, and checks that each prints what it prints without the
// heap and ends as it ends without it: the heap stops stepping through the
// program's lines first where the program would take its traps, and says so
// once; it keeps its own handler off the program's stacks.
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "heap_lines.hpp"
#include "program_runner.hpp"

namespace {

constexpr const char* handles_sigtrap =
    "heap: the program handles or blocks SIGTRAP, so the heap no longer steps through its lines\n";
constexpr const char* a_second_thread =
    "heap: a second thread starts, so the heap no longer steps through the program's lines\n";
constexpr const char* calls_ptrace =
    "heap: process N: the program calls ptrace(), so the heap no longer steps through its lines\n";

struct SignalsCase {
  const char* program_case;
  const char* out;
  int status;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* line;  // that the heap says as it stops stepping; null where it steps on
};

void PrintTo(const SignalsCase& c, std::ostream* os) { *os << c.program_case; }

const char* const handled_once =
    "SIGTRAP was left as by default before\n"
    "the program's handler ran 1 times\n";
const char* const usr1_handled = "the program's handler ran 1 times\n";

const std::vector<SignalsCase>& signals_cases() {
  static const std::vector<SignalsCase> all{
      {"sigset-handles-sigtrap", handled_once, 0, handles_sigtrap},
      {"sysv-signal-handles-sigtrap", handled_once, 0, handles_sigtrap},
      {"bsd-signal-handles-sigtrap", handled_once, 0, handles_sigtrap},
      {"sighold-blocks-sigtrap", "SIGTRAP was held, twice\n", 0, handles_sigtrap},
      {"sigignore-ignores-sigtrap", "SIGTRAP was ignored\n", 0, handles_sigtrap},
      {"sigblock-blocks-sigtrap", "SIGTRAP was blocked\n", 0, handles_sigtrap},
      {"a-system-call-handles-sigtrap", handled_once, 0, handles_sigtrap},
      {"a-system-call-blocks-sigtrap", "SIGTRAP was blocked\n", 0, handles_sigtrap},
      {"sigsuspend-blocks-sigtrap", usr1_handled, 0, handles_sigtrap},
      {"ppoll-blocks-sigtrap", usr1_handled, 0, handles_sigtrap},
      {"pselect-blocks-sigtrap", usr1_handled, 0, handles_sigtrap},
      {"epoll-pwait-blocks-sigtrap", usr1_handled, 0, handles_sigtrap},
      {"a-child-traces-itself",
       "the child asked to be traced: 0\n"
       "the child ended with 0\n",
       0, calls_ptrace},
      {"a-timer-starts-a-thread", "the timer's thread ran\n", 0, a_second_thread},
      {"a-message-queue-starts-a-thread", "the queue's thread ran, and 5 bytes came\n", 0,
       a_second_thread},
      {"aio-read-starts-a-thread", "read 4 bytes: ELF\n", 0, a_second_thread},
      {"aio-write-starts-a-thread", "wrote 4 bytes\n", 0, a_second_thread},
      {"lio-listio-starts-a-thread", "read 4 bytes: ELF\n", 0, a_second_thread},
      {"getaddrinfo-a-starts-a-thread", "127.0.0.1 is an IPv4 address\n", 0, a_second_thread},
      {"a-c11-thread", "the C11 thread returned 7\n", 0, a_second_thread},
      // The program's own breakpoint ends it as without the heap, which
      // does not take it for one of its own.
      {"its-own-int3", "before its own trap\n", 128 + SIGTRAP, nullptr},
      // The trap's handler never runs on the program's alternate stack.
      {"a-small-alternate-stack", "the alternate stack was left as it was\n", 0, nullptr},
      // Nor does a step look from a stack of the program's own making.
      {"a-handler-on-its-stack-without-randomizing", usr1_handled, 0, nullptr},
      {"a-coroutine-without-randomizing",
       "the coroutine ran\n"
       "back on the main stack\n",
       0, nullptr},
  };
  return all;
}

// How the program is built and meets the heap.
struct Build {
  const char* name;
  const char* program;
  bool preloaded;  // or linked with the traced heap
};

void PrintTo(const Build& build, std::ostream* os) { *os << build.name; }

// A program that carries a sanitizer's runtime cannot have the heap preloaded.
std::vector<Build> builds() {
  std::vector<Build> all{{"Linked", SIGNALS_PROGRAM, false}};
#if !defined(UNDER_SANITIZER)
  all.push_back({"PreloadedNotOptimized", SIGNALS_PROGRAM_PLAIN, true});
  all.push_back({"PreloadedOptimized", SIGNALS_PROGRAM_OPTIMIZED, true});
#endif
  return all;
}

// The lines that say the heap steps no more, and any that say a block was
// lost, which none of these programs loses; a forked child's process id is
// left out.
std::vector<std::string> lines_about_steps_and_losses(const std::string& text) {
  std::vector<std::string> lines = lines_with_any_of(text, {"steps through", "lost"});
  for (std::string& line : lines) {
    line = std::regex_replace(line, std::regex("^heap: process [0-9]+: "), "heap: process N: ");
  }
  return lines;
}

// What the heap says as it stops stepping, where it steps through lines at all.
std::vector<std::string> said_by_the_heap(const SignalsCase& c) {
  std::vector<std::string> said;
#if defined(HEAP_NAMES_THE_CODE) && defined(__x86_64__)
  if (c.line != nullptr) {
    said.emplace_back(c.line);
  }
#else
  static_cast<void>(c);
#endif
  return said;
}

class SignalsTest : public testing::TestWithParam<std::tuple<SignalsCase, Build>> {};

TEST_P(SignalsTest, RunsAsWithoutTheHeapAndSaysOnceWhyItStopsStepping) {
  const SignalsCase& c = std::get<0>(GetParam());
  const Build& build = std::get<1>(GetParam());
#ifdef UNDER_SANITIZER
  if (std::string(c.program_case) == "a-child-traces-itself") {
    GTEST_SKIP() << "LeakSanitizer fails in a process that is traced, with the heap or without";
  }
#endif
  std::vector<std::string> environment;
  if (build.preloaded) {
    const Outcome without = run(build.program, {c.program_case}, Stdout::Pipe);
    ASSERT_EQ(c.out, without.out) << "without the heap";
    ASSERT_EQ(c.status, without.status) << "without the heap";
    environment.push_back(std::string("LD_PRELOAD=") + TRACING_HEAP);
  }

  const Outcome result = run(build.program, {c.program_case}, Stdout::Pipe, environment);

  EXPECT_EQ(c.out, result.out) << result.err;
  EXPECT_EQ(c.status, result.status) << result.err;
  EXPECT_EQ(said_by_the_heap(c), lines_about_steps_and_losses(result.err)) << result.err;
}

INSTANTIATE_TEST_SUITE_P(EachWayToTakeTheTrapOrTheStack, SignalsTest,
                         testing::Combine(testing::ValuesIn(signals_cases()),
                                          testing::ValuesIn(builds())),
                         [](const testing::TestParamInfo<SignalsTest::ParamType>& test) {
                           return test_name_of(std::get<0>(test.param).program_case) +
                                  std::get<1>(test.param).name;
                         });

}  // namespace
