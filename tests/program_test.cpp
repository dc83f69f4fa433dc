// Runs the built program as a user would and checks every byte it writes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "repeated.hpp"

namespace {

enum class Stdout { Pipe, File, DevFull, Closed };

void PrintTo(Stdout destination, std::ostream* os) {
  switch (destination) {
    case Stdout::Pipe:
      *os << "to a pipe";
      break;
    case Stdout::File:
      *os << "to a file";
      break;
    case Stdout::DevFull:
      *os << "to /dev/full";
      break;
    case Stdout::Closed:
      *os << "closed";
      break;
  }
}

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 plus the signal that ended it, as a shell says
};

std::string read_all(int fd) {
  std::string text;
  std::array<char, 4096> chunk{};
  ssize_t n = 0;
  while ((n = read(fd, chunk.data(), chunk.size())) > 0) {
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return text;
}

// Runs in the child between fork and exec.
void redirect_stdout(Stdout destination, int pipe_end, std::FILE* file) {
  switch (destination) {
    case Stdout::Pipe:
      dup2(pipe_end, STDOUT_FILENO);
      break;
    case Stdout::File:
      dup2(fileno(file), STDOUT_FILENO);
      break;
    case Stdout::DevFull: {
      const int full = open("/dev/full", O_WRONLY);
      dup2(full, STDOUT_FILENO);
      close(full);
      break;
    }
    case Stdout::Closed:
      close(STDOUT_FILENO);
      break;
  }
}

// `failing_allocation`, when given, goes to the child alone, for a program
// built with the failing allocator.
Outcome run(const std::string& program, const std::vector<std::string>& args, Stdout destination,
            const std::string& failing_allocation = "") {
  std::array<int, 2> out_pipe{};
  std::array<int, 2> err_pipe{};
  std::FILE* out_file = std::tmpfile();
  if (out_file == nullptr || pipe(out_pipe.data()) != 0 || pipe(err_pipe.data()) != 0) {
    ADD_FAILURE() << "cannot make the child's outputs";
    return Outcome{};
  }

  const pid_t child = fork();
  if (child == 0) {
    redirect_stdout(destination, out_pipe[1], out_file);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (!failing_allocation.empty()) {
      setenv("CAR_AND_WHEELS_FAIL_ALLOCATION", failing_allocation.c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    std::transform(args.begin(), args.end(), std::back_inserter(argv),
                   [](const std::string& arg) { return const_cast<char*>(arg.c_str()); });
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }

  close(out_pipe[1]);
  close(err_pipe[1]);
  // Both outputs are far smaller than a pipe holds, so reading one after the
  // other cannot stall the child.
  Outcome result;
  result.out = read_all(out_pipe[0]);
  result.err = read_all(err_pipe[0]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (destination == Stdout::File) {
    std::rewind(out_file);
    result.out = read_all(fileno(out_file));
  }
  EXPECT_EQ(0, std::fclose(out_file));
  return result;
}

std::string transcript() {
  std::ifstream file(TRANSCRIPT_FILE, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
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
                     testing::Values(Stdout::Pipe, Stdout::File)));

class StandardBuildTest : public testing::TestWithParam<const char*> {};

TEST_P(StandardBuildTest, PrintsTheTranscript) {
  const Outcome result = run(GetParam(), {}, Stdout::Pipe);

  EXPECT_EQ(transcript(), result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

INSTANTIATE_TEST_SUITE_P(EveryStandard, StandardBuildTest, testing::Values(STANDARD_BUILDS));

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
        WriteErrorCase{Stdout::Closed, "car_and_wheels: write error: Bad file descriptor\n"}));

class ProgramOutOfMemoryTest : public testing::TestWithParam<int> {};

// The run allocates the car first, then its array, then the six wheels.
TEST_P(ProgramOutOfMemoryTest, ReportsOutOfMemoryAndExitsWithOne) {
  const int failing = GetParam();
  const int wheels_made = failing > 3 ? failing - 3 : 0;

  const Outcome result =
      run(PROGRAM_WITH_FAILING_ALLOCATOR, {}, Stdout::Pipe, std::to_string(failing));

  EXPECT_EQ(std::string("Car and Wheels: Vornalith \n") +
                (failing > 1 ? "car constructor is here!\n" : "") +
                repeated("   wheel constructor called", wheels_made) +
                repeated("   ~Wheel destructor called", wheels_made),
            result.out);
  EXPECT_EQ("car_and_wheels: out of memory\n", result.err);
  EXPECT_EQ(1, result.status);
}

INSTANTIATE_TEST_SUITE_P(EachAllocationOfTheRun, ProgramOutOfMemoryTest, testing::Range(1, 9));

// The eighth allocation is reached above; here a ninth would fail, and none is made.
TEST(ProgramAllocationTest, MakesEightAllocations) {
  const Outcome result = run(PROGRAM_WITH_FAILING_ALLOCATOR, {}, Stdout::Pipe, "9");

  EXPECT_EQ(transcript(), result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

}  // namespace
