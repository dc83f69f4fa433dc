#include "losses.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "code_location.hpp"
#include "mapped.hpp"
#include "reach.hpp"
#include "report.hpp"
#include "roots.hpp"
#include "threads.hpp"

namespace checking_allocator {

namespace {

// When a block was lost, as the rest of a sentence: "before the delete of #1
// in main() at main.cpp:14".
// Room for the longest description of a call, and how it lost the block.
struct Loss {
  std::array<char, 288> when;
};

Mapped<Root> roots;
Mapped<Loss> losses;
Mapped<char> text;  // the line being written

bool said_threads = false;
bool said_bound = false;

// The release between its look and its end.
struct Release {
  std::uint32_t number;
  Form form;
  std::uint32_t before;  // the mark of the search as it began
  std::uint32_t after;   // and as if it were done
};
Release pending{0, Form::Single, 0, 0};

void append(const char* piece) noexcept {
  for (const char* c = piece; *c != '\0'; ++c) {
    static_cast<void>(text.push(*c));
  }
}

// The threads of this process, read without allocating; 0 where unknown.
long threads_running() noexcept {
  if (threads_started_and_running()) {
    return 2;  // or more; the system need not be asked
  }
  const int file = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    return 0;
  }
  std::array<char, 1024> stat{};
  const ssize_t got = read(file, stat.data(), stat.size() - 1);
  close(file);
  if (got <= 0) {
    return 0;
  }
  // The name, in parentheses, may hold anything; the fields after it do not.
  const char* field = std::strrchr(stat.data(), ')');
  // num_threads is the 20th field, and the name the 2nd.
  for (int n = 2; field != nullptr && n < 20; ++n) {
    field = std::strchr(field + 1, ' ');
  }
  return field == nullptr ? 0 : std::strtol(field + 1, nullptr, 10);
}

bool within_bounds() noexcept {
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    bytes += block(n).size;
    if (++count > most_live_to_look || bytes > most_live_bytes_to_look) {
      return false;
    }
  }
  return true;
}

bool may_look() noexcept {
  const long threads = threads_running();
  if (threads != 1) {
    if (threads > 1 && !said_threads) {
      say("heap: more than one thread runs, so the heap does not look for blocks that nothing"
          " holds until one is left\n");
      said_threads = true;
    }
    return false;
  }
  if (!within_bounds()) {
    if (!said_bound) {
      say(
          line_of("heap: more than %zu blocks or %zu MiB live, so the heap does not look for"
                  " blocks that nothing holds until fewer are\n",
                  most_live_to_look, most_live_bytes_to_look >> 20));
      said_bound = true;
    }
    return false;
  }
  return true;
}

// The call, as in "the delete of #1 in main() at main.cpp:14".
void describe_call(std::array<char, 256>& call, const char* what) noexcept {
  const char* location = code_location(nullptr);
  // The location starts ", in": the comma is left out here.
  if (location[0] == ',') {
    ++location;
  }
  static_cast<void>(std::snprintf(call.data(), call.size(), "%s%s", what, location));
}

// ", new of 1 byte each", after the blocks named.
void append_sizes(std::size_t count, const Block& first, bool alike, std::size_t bytes) noexcept {
  if (count == 1) {
    append(line_of(", %s of %zu %s", new_of(first.form), first.size, bytes_of(first.size)));
  } else if (alike) {
    append(line_of(", %s of %zu %s each", new_of(first.form), first.size, bytes_of(first.size)));
  } else {
    append(line_of(", %zu %s in all", bytes, bytes_of(bytes)));
  }
}

// "before the delete of #1 in main() at main.cpp:14", or for a line,
// "at the line in main() at list.cpp:24".
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): "before" or "by", then the call
void write_when(Loss& loss, const char* how, const char* what, const void* line) noexcept {
  if (line != nullptr) {
    const char* location = line_location(line);
    static_cast<void>(std::snprintf(loss.when.data(), loss.when.size(), "at the line%s",
                                    location[0] == ',' ? location + 1 : ""));
  } else {
    std::array<char, 256> call{};
    describe_call(call, what);
    static_cast<void>(
        std::snprintf(loss.when.data(), loss.when.size(), "%s the %s", how, call.data()));
  }
}

// Says one line for the blocks that the search of `mark` did not reach, nor
// an earlier call found lost; with a second mark, only those that the first
// reached and the second did not.
// With `line`, an instruction of the program's own, the loss is named by
// that line instead of a call.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): "before" or "by", then the call
void say_losses(const char* how, const char* what, std::uint32_t mark, std::uint32_t after = 0,
                const void* line = nullptr) noexcept {
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::uint32_t first = 0;
  bool alike = true;
  const auto lost_here = [&](std::uint32_t n) {
    return loss_of(n) == 0 &&
           (after == 0 ? !reached(n, mark) : reached(n, mark) && !reached(n, after));
  };
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    if (lost_here(n)) {
      const Block& found = block(n);
      if (first == 0) {
        first = n;
      }
      alike = alike && found.size == block(first).size && found.form == block(first).form;
      ++count;
      bytes += found.size;
    }
  }
  if (count == 0 || !losses.push(Loss{})) {
    return;
  }
  const auto loss = static_cast<std::uint32_t>(losses.size());
  write_when(losses[loss - 1], how, what, line);

  text.clear();
  append("heap: ");
  std::size_t named = 0;
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    if (lost_here(n)) {
      ++named;
      append(named == 1 ? "" : named == count ? " and " : ", ");
      append(line_of("#%u", n));
      find_lost(n, loss);
    }
  }
  append(count == 1 ? " was lost " : " were lost ");
  append(losses[loss - 1].when.data());
  append_sizes(count, block(first), alike, bytes);
  append("\n");
  if (text.push('\0')) {
    say(text.data());
  }
}

// Looks as a call begins; returns the mark of the search, or 0 for no look.
std::uint32_t look(std::uint32_t seed, const char* what_in_a_line) noexcept {
  // The line it came in is written over by the next line formatted.
  std::array<char, 64> what{};
  static_cast<void>(std::snprintf(what.data(), what.size(), "%s", what_in_a_line));
  pending.number = 0;
  if (!may_look() || !find_roots(roots, false)) {
    no_look();
    return 0;
  }
  const std::uint32_t mark = reach(roots.data(), roots.size(), seed, 0, true);
  if (mark != 0) {
    say_losses("before", what.data(), mark);
  }
  return mark;
}

}  // namespace

void prepare_looking() noexcept { prepare_roots(); }

void look_at_new(std::size_t size, Form form) noexcept {
  static_cast<void>(look(0, line_of("%s of %zu %s", new_of(form), size, bytes_of(size))));
}

void look_at_delete(std::uint32_t number, Form form) noexcept {
  // The block being released is held by the call's own argument.
  const std::uint32_t before = look(number, line_of("%s of #%u", delete_of(form), number));
  if (before == 0) {
    return;
  }
  const std::uint32_t after = reach(roots.data(), roots.size(), 0, number, false);
  if (after != 0) {
    pending = {number, form, before, after};
  }
}

void say_what_the_release_lost() noexcept {
  if (pending.number != 0) {
    say_losses("by", line_of("%s of #%u", delete_of(pending.form), pending.number), pending.before,
               pending.after);
    pending.number = 0;
  }
}

void look_at_null_delete(Form form) noexcept {
  static_cast<void>(look(0, line_of("%s of a null pointer", delete_of(form))));
}

void look_at_line(const Root* line_roots, std::size_t count, const void* line) noexcept {
  if (!may_look()) {
    return;
  }
  // Not recorded: the holds of the last call stay the drawing's.
  const std::uint32_t mark = reach(line_roots, count, 0, 0, false);
  if (mark != 0) {
    say_losses(nullptr, nullptr, mark, 0, line);
  }
}

void look_at_exit() noexcept {
  pending.number = 0;
  if (threads_running() != 1 || getpid() != gettid() || !find_roots(roots, true)) {
    no_look();
    return;
  }
  const std::uint32_t mark = reach(roots.data(), roots.size(), 0, 0, true);
  if (mark == 0 || !losses.push(Loss{})) {
    return;
  }
  const auto loss = static_cast<std::uint32_t>(losses.size());
  static_cast<void>(
      std::snprintf(losses[loss - 1].when.data(), losses[loss - 1].when.size(), "at exit"));
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    if (loss_of(n) == 0 && !reached(n, mark)) {
      find_lost(n, loss);
    }
  }
}

const char* when_lost(std::uint32_t number) noexcept {
  static std::array<char, 320> when{};
  const std::uint32_t loss = loss_of(number);
  if (loss == 0) {
    return "";
  }
  static_cast<void>(
      std::snprintf(when.data(), when.size(), "; it was lost %s", losses[loss - 1].when.data()));
  return when.data();
}

}  // namespace checking_allocator
