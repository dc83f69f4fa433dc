#include "program_runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

void PrintTo(Stdout destination, std::ostream* os) {
  switch (destination) {
    case Stdout::Pipe:
      *os << "to a pipe";
      break;
    case Stdout::File:
      *os << "to a file";
      break;
    case Stdout::Terminal:
      *os << "to a terminal";
      break;
    case Stdout::DevFull:
      *os << "to /dev/full";
      break;
    case Stdout::Closed:
      *os << "closed";
      break;
  }
}

void PrintTo(Stderr errors, std::ostream* os) {
  switch (errors) {
    case Stderr::Apart:
      *os << "stderr apart";
      break;
    case Stderr::WithStdout:
      *os << "stderr with stdout";
      break;
  }
}

namespace {

constexpr const char* taking_back = "which an earlier line called lost";
bool taking_back_expected = false;

// Reads to the end: end of file for a pipe or a file, EIO for the master of a
// pseudo-terminal, which is how it says that no slave is open any more.
std::string read_all(int fd) {
  std::string text;
  std::array<char, 4096> chunk{};
  ssize_t n = 0;
  while ((n = read(fd, chunk.data(), chunk.size())) > 0) {
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
  if (n < 0 && errno != EIO) {
    ADD_FAILURE() << "cannot read the child's output: " << std::strerror(errno);
  }
  return text;
}

struct Terminal {
  int master = -1;
  int slave = -1;
};

// A new pseudo-terminal whose slave hands the master exactly the bytes written
// to it: without OPOST and ONLCR each "\n" would arrive as "\r\n".
Terminal open_terminal() {
  Terminal terminal;
  terminal.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal.master < 0 || grantpt(terminal.master) != 0 || unlockpt(terminal.master) != 0) {
    return terminal;
  }
  const char* slave_name = ptsname(terminal.master);
  if (slave_name == nullptr) {
    return terminal;
  }
  terminal.slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  if (terminal.slave >= 0 && tcgetattr(terminal.slave, &settings) == 0) {
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR);
    if (tcsetattr(terminal.slave, TCSANOW, &settings) == 0) {
      return terminal;
    }
  }
  close(terminal.slave);
  terminal.slave = -1;
  return terminal;
}

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The test's own environment, with each of `extra` added or put in place of
// the entry of the same name.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string name = name_of(*entry);
    if (std::none_of(extra.begin(), extra.end(),
                     [&name](const std::string& e) { return name_of(e) == name; })) {
      entries.emplace_back(*entry);
    }
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers(strings.size() + 1, nullptr);
  std::transform(strings.begin(), strings.end(), pointers.begin(),
                 [](std::string& s) { return s.data(); });
  return pointers;
}

}  // namespace

Outcome run(const std::string& program, const std::vector<std::string>& args, Stdout destination,
            const std::vector<std::string>& environment, Stderr errors) {
  std::array<int, 2> out_pipe{};
  std::array<int, 2> err_pipe{};
  std::FILE* out_file = std::tmpfile();
  const Terminal terminal = destination == Stdout::Terminal ? open_terminal() : Terminal{};
  // Close-on-exec keeps the child from holding a pipe's write end open, so
  // reading stops when the child ends.
  if (out_file == nullptr || pipe2(out_pipe.data(), O_CLOEXEC) != 0 ||
      pipe2(err_pipe.data(), O_CLOEXEC) != 0 ||
      (destination == Stdout::Terminal && terminal.slave < 0)) {
    ADD_FAILURE() << "cannot make the child's outputs: " << std::strerror(errno);
    return Outcome{};
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (destination) {
    case Stdout::Pipe:
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
      break;
    case Stdout::File:
      posix_spawn_file_actions_adddup2(&actions, fileno(out_file), STDOUT_FILENO);
      break;
    case Stdout::Terminal:
      posix_spawn_file_actions_adddup2(&actions, terminal.slave, STDOUT_FILENO);
      break;
    case Stdout::DevFull:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
    case Stdout::Closed:
      posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
      break;
  }
  if (errors == Stderr::Apart) {
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  } else if (destination == Stdout::Closed) {
    posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }

  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = child_environment(environment);
  const std::vector<char*> argv = pointers_to(argv_strings);
  const std::vector<char*> envp = pointers_to(env_strings);

  pid_t child = 0;
  const int spawn_error =
      posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Only the child may hold the slave now, so the master reads EIO once it ends.
  close(terminal.slave);

  Outcome result;
  if (spawn_error != 0) {
    ADD_FAILURE() << "cannot run " << program << ": " << std::strerror(spawn_error);
  } else {
    // Both outputs are far smaller than a pipe or a terminal holds, so reading
    // one after the other cannot stall the child.
    result.out = read_all(destination == Stdout::Terminal ? terminal.master : out_pipe[0]);
    result.err = read_all(err_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (destination == Stdout::File) {
      std::rewind(out_file);
      result.out = read_all(fileno(out_file));
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  close(terminal.master);
  EXPECT_EQ(0, std::fclose(out_file));
  if (!taking_back_expected && (result.err.find(taking_back) != std::string::npos ||
                                result.out.find(taking_back) != std::string::npos)) {
    ADD_FAILURE() << program << " was told it lost a block it still held:\n"
                  << result.err << result.out;
  }
  return result;
}

TakingBackExpected::TakingBackExpected() { taking_back_expected = true; }

TakingBackExpected::~TakingBackExpected() { taking_back_expected = false; }
