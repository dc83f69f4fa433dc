// Runs a program as a user's shell would, with its standard output sent where
// a test asks, and collects everything it writes and how it ended.
#ifndef PROGRAM_RUNNER_HPP
#define PROGRAM_RUNNER_HPP

#include <ostream>
#include <string>
#include <vector>

// Terminal is the slave side of a new pseudo-terminal, set to pass every byte
// through unchanged, so the C library sees a terminal and buffers by line.
enum class Stdout { Pipe, File, Terminal, DevFull, Closed };

void PrintTo(Stdout destination, std::ostream* os);

// WithStdout makes standard error the same open file as standard output, so
// Outcome::out holds both streams in the order they were written.
enum class Stderr { Apart, WithStdout };

void PrintTo(Stderr errors, std::ostream* os);

struct Outcome {
  std::string out;
  std::string err;  // empty for Stderr::WithStdout
  int status = -1;  // the exit status, or 128 plus the signal that ended it, as a shell says
};

// Every run fails the test that made it where the heap takes a loss back
// ("which an earlier line called lost"): it told the learner that the program
// had lost a block it still held, the worst thing it can say. A test whose
// program keeps a pointer where no look can read, as in a pipe, expects that
// line, and says so for as long as this lives.
class TakingBackExpected {
public:
  TakingBackExpected();
  ~TakingBackExpected();
  TakingBackExpected(const TakingBackExpected&) = delete;
  TakingBackExpected& operator=(const TakingBackExpected&) = delete;
};

// `environment` holds NAME=value entries that the child gets on top of the
// test's own environment.
Outcome run(const std::string& program, const std::vector<std::string>& args, Stdout destination,
            const std::vector<std::string>& environment = {}, Stderr errors = Stderr::Apart);

#endif
