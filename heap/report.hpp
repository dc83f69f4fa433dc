// How the heap speaks: one line at a time on stderr, written at once and
// formatted without allocating, since it speaks from inside the allocator.
#ifndef CHECKING_ALLOCATOR_REPORT_HPP
#define CHECKING_ALLOCATOR_REPORT_HPP

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace checking_allocator {

// Says a line, after whatever is held back to be said before it.
void say(const char* line) noexcept;

// A line held back to be said later, as that of a loss a loop repeats
// (look/repeats.hpp): `say_held` says it, before any other line the heap
// says, and wherever the run may end without one, as at a fault.
using HeldLines = void (*)() noexcept;
void hold_lines_with(HeldLines say_held) noexcept;
void say_what_is_held() noexcept;

// A call's own line, "heap: new #3, 28 bytes", which goes out past what is
// held: the look at the call has said that already where the call ends it.
void say_past_what_is_held(const char* line) noexcept;

// The lines the heap says as the process starts, of its settings and its
// steps. Preloaded, the heap reaches processes that never use it, as a shell
// the program runs in or starts: once asked to hold them, it says them at
// the process's first allocation, before its line, or at a fault, and a
// process that makes none says nothing.
void hold_lines_until_the_first_allocation() noexcept;
void say_at_start(const char* line) noexcept;
void say_the_start_lines_held() noexcept;

// Whoever else hears what the heap says, such as the drawing of the run;
// `stopping` is true for the line of a fault that ends the program.
using Listener = void (*)(const char* text, bool stopping) noexcept;
void listen(Listener listener) noexcept;

// A line formatted into static storage; it lives until the next call. One
// that names two places of long paths can still outgrow it: cut, it keeps
// its newline, so that the next line starts on a line of its own.
template <typename... Values>
const char* line_of(const char* format, Values... values) noexcept {
  static std::array<char, 1024> line{};
  const int size = std::snprintf(line.data(), line.size(), format, values...);
  const std::size_t end = std::strlen(format);
  if (size >= static_cast<int>(line.size()) && end > 0 && format[end - 1] == '\n') {
    line[line.size() - 2] = '\n';
  }
  return line.data();
}

// Ends the process over a fault: "heap: " and the fault, then where in the
// program's own code it happened, then abort. `faulting` is the instruction
// that touched what it must not, when the processor caught it; otherwise the
// place is the code that called into the heap.
[[noreturn]] void stop(const char* fault, const void* faulting = nullptr) noexcept;

}  // namespace checking_allocator

#endif
