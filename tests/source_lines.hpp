// The lines of the tests' own programs that the heap names, found by the
// comment that marks each, so that an edit of a program moves no number
// written in a test. A line is marked by a comment at its end,
// "// line: list-cut", and the build says where the project's sources are in
// PROJECT_ROOT.
#ifndef SOURCE_LINES_HPP
#define SOURCE_LINES_HPP

#include <fstream>
#include <stdexcept>
#include <string>

#ifndef PROJECT_ROOT
#error "the build passes the project's root directory in PROJECT_ROOT"
#endif

// The number, counted from 1, of the one line of `file`, a path from the
// project's root, that ends in "// line: <name>". A marker that no line
// carries, or that two do, throws: in a test, GoogleTest fails it with the
// message; in a table of cases made before the tests run, the program stops
// with it as it lists its tests.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a file and a name in it
inline int marked_line(const std::string& file, const std::string& name) {
  const std::string path = std::string(PROJECT_ROOT) + "/" + file;
  std::ifstream source(path);
  if (!source) {
    throw std::runtime_error("cannot read " + path + " to find its line marked \"// line: " + name +
                             "\"");
  }
  const std::string marker = "// line: " + name;
  int found = 0;
  int number = 0;
  for (std::string line; std::getline(source, line);) {
    ++number;
    const std::size_t end = line.find_last_not_of(" \t\r");
    if (end == std::string::npos || end + 1 < marker.size() ||
        line.compare(end + 1 - marker.size(), marker.size(), marker) != 0) {
      continue;
    }
    if (found != 0) {
      std::string message = file + ": lines ";
      message += std::to_string(found) + " and ";
      message += std::to_string(number) + " both end in \"" + marker + "\"";
      throw std::runtime_error(message);
    }
    found = number;
  }
  if (found == 0) {
    throw std::runtime_error(file + ": no line ends in \"" + marker + "\"");
  }
  return found;
}

// "tests/heap/steps_program.cpp:32", as the heap names the line marked `name`.
inline std::string marked_place(const std::string& file, const std::string& name) {
  return file + ":" + std::to_string(marked_line(file, name));
}

#endif
