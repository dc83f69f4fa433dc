#ifndef REPEATED_HPP
#define REPEATED_HPP

#include <string>

// `line` and its newline, `times` times over: the shape of every stretch of
// wheel messages.
inline std::string repeated(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += line + "\n";
  }
  return text;
}

#endif
