#include "report.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "debug_info/code_location.hpp"
#include "system/lock.hpp"

namespace checking_allocator {

namespace {

constexpr const char* prefix = "heap: ";

Listener listening = nullptr;
HeldLines held_lines = nullptr;
bool stopping = false;

// Writes the pieces as one line with one write(2), so that no other thread's
// output lands inside it. A forked child's lines name it after the prefix.
void write_line(const char* first, const char* second = "", const char* third = "") noexcept {
  std::array<char, 1024> line{};
  std::size_t length = 0;
  const char* rest = first;
  if (forked_child() && std::strncmp(first, prefix, std::strlen(prefix)) == 0) {
    rest = first + std::strlen(prefix);
    const int written = std::snprintf(line.data(), line.size(), "%sprocess %ld: ", prefix,
                                      static_cast<long>(getpid()));
    length = written > 0 ? static_cast<std::size_t>(written) : 0;
  }
  for (const char* piece : {rest, second, third}) {
    const std::size_t size = std::min(std::strlen(piece), line.size() - 1 - length);
    std::memcpy(line.data() + length, piece, size);
    length += size;
  }
  // write(2) rather than a stream: a stream could allocate, and the line must
  // be out before the program writes its next one.
  static_cast<void>(write(STDERR_FILENO, line.data(), length));
  if (listening != nullptr) {
    listening(line.data(), stopping);
  }
}

}  // namespace

void say(const char* line) noexcept {
  say_what_is_held();
  write_line(line);
}

void hold_lines_with(HeldLines say_held) noexcept {
  held_lines = say_held;
  // Said once, by the parent, before the child could say it too.
  before_each_fork(say_what_is_held);
}

void say_what_is_held() noexcept {
  if (held_lines != nullptr) {
    held_lines();
  }
}

void say_past_what_is_held(const char* line) noexcept { write_line(line); }

namespace {

bool holding = false;
std::array<char, 2048> held{};
std::size_t held_size = 0;

}  // namespace

void hold_lines_until_the_first_allocation() noexcept { holding = true; }

void say_at_start(const char* line) noexcept {
  if (!holding) {
    say(line);
    return;
  }
  const std::size_t size = std::strlen(line);
  if (held_size + size <= held.size()) {
    std::memcpy(held.data() + held_size, line, size);
    held_size += size;
  }
}

void say_the_start_lines_held() noexcept {
  if (!holding) {
    return;
  }
  holding = false;
  // One line at a time, each with one write(2), as they would have been said.
  std::array<char, 1024> line{};
  for (std::size_t start = 0; start < held_size;) {
    const char* end =
        static_cast<const char*>(std::memchr(held.data() + start, '\n', held_size - start));
    const std::size_t size =
        std::min((end == nullptr ? held.data() + held_size : end + 1) - (held.data() + start),
                 static_cast<std::ptrdiff_t>(line.size() - 1));
    std::memcpy(line.data(), held.data() + start, static_cast<std::size_t>(size));
    line[static_cast<std::size_t>(size)] = '\0';
    write_line(line.data());
    start += static_cast<std::size_t>(size);
  }
  held_size = 0;
}

void listen(Listener listener) noexcept { listening = listener; }

void stop(const char* fault, const void* faulting) noexcept {
  say_the_start_lines_held();
  // The fault goes after the prefix, so it is copied out of line_of()'s
  // storage before code_location() could format another.
  std::array<char, 512> line{};
  static_cast<void>(std::snprintf(line.data(), line.size(), "%s%s", prefix, fault));
  // What was held back happened before the fault.
  say_what_is_held();
  stopping = true;
  write_line(line.data(), code_location(faulting), "\n");
  std::abort();
}

}  // namespace checking_allocator
