// Runs the built program as a user would and checks every byte it writes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

enum class Stdout { Pipe, File, DevFull, Closed };

void PrintTo(Stdout destination, std::ostream* os) {
  const char* names[] = {"to a pipe", "to a file", "to /dev/full", "closed"};
  *os << names[static_cast<int>(destination)];
}

struct Outcome {
  std::string out;
  std::string err;
  int status;  // the exit status, or 128 plus the signal that ended it, as a shell says
};

std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

// The environment variable, when given, is set for the child alone.
Outcome run(const std::string& program, const std::vector<std::string>& args, Stdout destination,
        const char* environment = nullptr) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return Outcome{"", "", -1};
  }
  std::FILE* out_file = std::tmpfile();

  const pid_t child = fork();
  if (child == 0) {
    switch (destination) {
      case Stdout::Pipe:
        dup2(out_pipe[1], STDOUT_FILENO);
        break;
      case Stdout::File:
        dup2(fileno(out_file), STDOUT_FILENO);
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
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (environment != nullptr) {
      putenv(const_cast<char*>(environment));
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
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
  std::fclose(out_file);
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
    testing::Combine(testing::Values(std::vector<std::string>{},
                                     std::vector<std::string>{"--help"},
                                     std::vector<std::string>{"-", "6", ""},
                                     std::vector<std::string>{"two words", "--version", "-x"}),
                     testing::Values(Stdout::Pipe, Stdout::File)));

struct WriteErrorCase {
  Stdout destination;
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

std::string lines(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += line + "\n";
  }
  return text;
}

class ProgramOutOfMemoryTest : public testing::TestWithParam<int> {};

// The run allocates the car first, then its array, then the six wheels.
TEST_P(ProgramOutOfMemoryTest, ReportsOutOfMemoryAndExitsWithOne) {
  const int failing = GetParam();
  const std::string environment = "CAR_AND_WHEELS_FAIL_ALLOCATION=" + std::to_string(failing);
  const int wheels_made = failing > 3 ? failing - 3 : 0;

  const Outcome result = run(PROGRAM_WITH_FAILING_ALLOCATOR, {}, Stdout::Pipe, environment.c_str());

  EXPECT_EQ(std::string("Car and Wheels: Vornalith \n") +
                (failing > 1 ? "car constructor is here!\n" : "") +
                lines("   wheel constructor called", wheels_made) +
                lines("   ~Wheel destructor called", wheels_made),
            result.out);
  EXPECT_EQ("car_and_wheels: out of memory\n", result.err);
  EXPECT_EQ(1, result.status);
}

INSTANTIATE_TEST_SUITE_P(EachAllocationOfTheRun, ProgramOutOfMemoryTest, testing::Range(1, 9));

TEST(ProgramAllocationTest, MakesEightAllocations) {
  const Outcome result =
      run(PROGRAM_WITH_FAILING_ALLOCATOR, {}, Stdout::Pipe, "CAR_AND_WHEELS_FAIL_ALLOCATION=9");

  EXPECT_EQ(transcript(), result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(0, result.status);
}

}  // namespace
