// What the tests of the small programs on the traced heap share: the heap's
// lines picked out of what a program wrote to standard error, and a test's
// name made from a case's.
#ifndef HEAP_LINES_HPP
#define HEAP_LINES_HPP

#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

// The lines of `text` that hold any of `words`, each with its newline, in the
// order written.
inline std::vector<std::string> lines_with_any_of(const std::string& text,
                                                  std::initializer_list<const char*> words) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, next - start);
    for (const char* word : words) {
      if (line.find(word) != std::string::npos) {
        lines.push_back(line);
        break;
      }
    }
    start = next;
  }
  return lines;
}

// "a-cycle-of-two" becomes ACycleOfTwo.
inline std::string test_name_of(const char* program_case) {
  std::string name;
  bool word_start = true;
  for (const char* c = program_case; *c != '\0'; ++c) {
    if (*c == '-') {
      word_start = true;
    } else {
      name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
      word_start = false;
    }
  }
  return name;
}

#endif
