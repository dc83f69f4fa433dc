#include "drawing.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "code_location.hpp"
#include "drawing_head.hpp"
#include "drawing_names.hpp"
#include "look/holders.hpp"
#include "look/steps.hpp"
#include "report.hpp"

namespace checking_allocator {

namespace {

// Past this many steps the page says where it stops, and the run goes on
// without it: the page stays small enough to open.
constexpr std::uint32_t most_steps = 10000;

int page = -1;
const char* page_name = "";
std::uint32_t step = 0;  // allocations and releases so far
bool ended = false;      // at exit, or at a fault
bool writing = false;    // a record, which nothing the program prints may split

// Records go out through this buffer with write(2): nothing here allocates
// from the heap it draws, or writes through the stdio it listens to.
std::array<char, std::size_t{64} * 1024> buffer{};
std::size_t used = 0;

void stop_drawing() noexcept {
  static_cast<void>(close(page));
  page = -1;
}

void flush() noexcept {
  std::size_t done = 0;
  while (page >= 0 && done < used) {
    const ssize_t written = write(page, buffer.data() + done, used - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      say(line_of("heap: the drawing of the run stops, %s cannot be written: %s\n", page_name,
                  std::strerror(errno)));
      stop_drawing();
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  used = 0;
}

void put(const char* text, std::size_t size) noexcept {
  while (size > 0) {
    if (used == buffer.size()) {
      flush();
    }
    const std::size_t part = std::min(size, buffer.size() - used);
    std::memcpy(buffer.data() + used, text, part);
    used += part;
    text += part;
    size -= part;
  }
}

void put(const char* text) noexcept { put(text, std::strlen(text)); }

void put_number(unsigned long long number) noexcept {
  std::array<char, 24> digits{};
  const int size = std::snprintf(digits.data(), digits.size(), "%llu", number);
  put(digits.data(), static_cast<std::size_t>(size));
}

// A JavaScript string, which no byte of the text can end early or turn into
// markup: quotes, backslashes, control characters and '<' are escaped.
void put_string(const char* text, std::size_t size) noexcept {
  put("\"");
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      const std::array<char, 2> escaped{'\\', static_cast<char>(byte)};
      put(escaped.data(), escaped.size());
    } else if (byte < 0x20 || byte == '<' || byte == 0x7f) {
      std::array<char, 8> escaped{};
      static_cast<void>(std::snprintf(escaped.data(), escaped.size(), "\\u%04x", byte));
      put(escaped.data(), 6);
    } else {
      put(&text[i], 1);
    }
  }
  put("\"");
}

void put_string(const char* text) noexcept { put_string(text, std::strlen(text)); }

// Memory straight from the system, as the heap keeps its own records.
template <typename T>
T* grown(T* old, std::size_t& capacity, std::size_t needed) noexcept {
  if (needed <= capacity) {
    return old;
  }
  std::size_t larger = capacity == 0 ? 1024 : capacity;
  while (larger < needed) {
    larger *= 2;
  }
  void* memory =
      mmap(nullptr, larger * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    return nullptr;
  }
  auto* made = static_cast<T*>(memory);
  if (old != nullptr) {
    std::copy(old, old + capacity, made);
    munmap(old, capacity * sizeof(T));
  }
  capacity = larger;
  return made;
}

// The holds drawn at the end of the last step, in order, each with the number
// of its arrow in the page; only what changed goes into the next record.
struct Drawn {
  Hold hold;
  std::uint32_t arrow;
};

// Any order will do that tells every field apart; this one is written out, as
// a comparison of tuples costs the traced run of a long list seconds.
bool before(const Drawn& left, const Drawn& right) noexcept {
  const Hold& l = left.hold;
  const Hold& r = right.hold;
  const std::less<> lower;
  if (l.holder != r.holder) {
    return l.holder < r.holder;
  }
  if (l.place != r.place) {
    return lower(l.place, r.place);
  }
  if (l.held != r.held) {
    return l.held < r.held;
  }
  if (l.block != r.block) {
    return l.block < r.block;
  }
  if (l.offset != r.offset) {
    return l.offset < r.offset;
  }
  return lower(l.function, r.function);
}

Drawn* drawn = nullptr;
std::size_t drawn_capacity = 0;
std::size_t drawn_count = 0;
Drawn* found = nullptr;
std::size_t found_capacity = 0;
std::uint32_t arrows_made = 0;

// Whether each block has been drawn lost; lost stays lost.
unsigned char* drawn_lost = nullptr;
std::size_t drawn_lost_capacity = 0;

void put_hold(const Drawn& added) noexcept {
  const Hold& hold = added.hold;
  put("[");
  put_number(added.arrow);
  put(",");
  put_number(hold.held);
  switch (hold.holder) {
    case Holder::Block:
      put(",\"block\",");
      put_number(hold.block);
      put(",");
      put_number(hold.offset);
      break;
    case Holder::Stack:
      put(",\"stack\",");
      put_string(function_at(hold.function));
      break;
    case Holder::Static:
      put(",\"static\",");
      put_string(variable_at(hold.place));
      break;
    case Holder::ThreadLocal:
      put(",\"thread_local\",");
      put_string(variable_at(hold.place));
      break;
    // The runtime's memory of a thrown exception is static storage of a kind.
    case Holder::Exception:
      put(R"(,"static","the exception being thrown")");
      break;
  }
  put("]");
}

// Ends the current step as the last look found the blocks: the arrows that
// came and went since the last record, and the blocks newly lost.
void put_look_record() noexcept {
  put("<script>L(");
  put_number(step);
  if (!looked()) {
    put(",null)</script>\n");
    return;
  }
  std::size_t count = 0;
  const Hold* holding = holds(count);
  found = grown(found, found_capacity, count);
  if (found == nullptr && count > 0) {
    put(",null)</script>\n");
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    found[i] = Drawn{holding[i], 0};
  }
  std::sort(found, found + count, before);

  put(",[");
  const char* comma = "";
  std::size_t old = 0;
  for (std::size_t i = 0; i < count; ++i) {
    while (old < drawn_count && before(drawn[old], found[i])) {
      ++old;
    }
    if (old < drawn_count && !before(found[i], drawn[old])) {
      found[i].arrow = drawn[old++].arrow;
      continue;
    }
    found[i].arrow = ++arrows_made;
    put(comma);
    put_hold(found[i]);
    comma = ",";
  }
  put("],[");
  comma = "";
  std::size_t kept = 0;
  for (std::size_t i = 0; i < drawn_count; ++i) {
    while (kept < count && before(found[kept], drawn[i])) {
      ++kept;
    }
    if (kept < count && !before(drawn[i], found[kept])) {
      ++kept;
      continue;
    }
    put(comma);
    put_number(drawn[i].arrow);
    comma = ",";
  }
  std::swap(drawn, found);
  std::swap(drawn_capacity, found_capacity);
  drawn_count = count;

  put("],[");
  comma = "";
  drawn_lost = grown(drawn_lost, drawn_lost_capacity, std::size_t{blocks_made()} + 1);
  for (std::uint32_t n = oldest_live(); n != 0 && drawn_lost != nullptr; n = block(n).newer) {
    if (drawn_lost[n] == 0 && lost(n)) {
      drawn_lost[n] = 1;
      put(comma);
      put_number(n);
      comma = ",";
    }
  }
  put("])</script>\n");
}

void put_look() noexcept {
  writing = true;
  put_look_record();
  writing = false;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the stream's name comes first in the record
void put_text(const char* stream, const char* text, std::size_t size) noexcept {
  put("<script>T(\"");
  put(stream);
  put("\",");
  put_string(text, size);
  put(")</script>\n");
}

// A new step: the one before it ends first. Past the bound the page says where
// it stops, and nothing more is written.
bool next_step() noexcept {
  if (page < 0 || ended) {
    return false;
  }
  put_look();
  if (step == most_steps) {
    put("<script>X(\"bound\",");
    put_number(step);
    put(")</script>\n");
    flush();
    stop_drawing();
    return false;
  }
  ++step;
  return true;
}

void put_event(const char* what, const Block& changed) noexcept {
  put("<script>E(");
  put_number(step);
  put(",\"");
  put(what);
  put("\",");
  put_number(changed.number);
  put(",");
  put_number(changed.size);
  put(")</script>\n");
}

void heard(const char* text, bool stopping) noexcept {
  if (page < 0) {
    return;
  }
  // The heap stops at a fault: the last step ends there, with its line.
  if (stopping && !ended) {
    put_look();
    put("<script>X(\"fault\")</script>\n");
    ended = true;
  }
  put_text(stopping ? "fault" : "heap", text, std::strlen(text));
  flush();
}

// A step through the program's lines, within the current step: the line,
// and the blocks found lost so far in this step, which its look records.
std::uint32_t line_records = 0;

void put_line_step(const void* instruction) noexcept {
  if (page < 0 || ended || writing || line_records == most_steps) {
    return;
  }
  ++line_records;
  // ", in main() at list.cpp:24"
  const char* location = line_location(instruction);
  const char* at = nullptr;
  for (const char* match = std::strstr(location, " at "); match != nullptr;
       match = std::strstr(match + 1, " at ")) {
    at = match;
  }
  const char* colon = at == nullptr ? nullptr : std::strrchr(at, ':');
  if (colon == nullptr) {
    return;
  }
  writing = true;
  put("<script>S(");
  put_number(step);
  put(",");
  put_string(at + 4, static_cast<std::size_t>(colon - at - 4));
  put(",");
  put(colon + 1);
  put(",[");
  const char* comma = "";
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    if (lost(n) && (drawn_lost == nullptr || n >= drawn_lost_capacity || drawn_lost[n] == 0)) {
      put(comma);
      put_number(n);
      comma = ",";
    }
  }
  put("])</script>\n");
  writing = false;
  flush();
}

}  // namespace

void start_drawing() noexcept {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  const char* name = std::getenv("CAR_AND_WHEELS_DRAWING");
  if (name == nullptr || *name == '\0') {
    return;
  }
  page = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (page < 0) {
    say(line_of("heap: cannot write the drawing of the run to %s: %s\n", name,
                std::strerror(errno)));
    return;
  }
  page_name = name;
  put(drawing_head, drawing_head_size);
  put("<script>P(");
  put_string(program_invocation_short_name);
  put(")</script>\n");
  flush();
  listen(heard);
  listen_to_line_steps(put_line_step);
}

void drawing_made(const Block& made) noexcept {
  if (next_step()) {
    put_event(made.form == Form::Single ? "new" : "new[]", made);
    flush();
  }
}

void drawing_released(const Block& released) noexcept {
  if (next_step()) {
    put_event(released.form == Form::Single ? "delete" : "delete[]", released);
    flush();
  }
}

void drawing_at_exit() noexcept {
  if (page < 0 || ended) {
    return;
  }
  put_look();
  put("<script>X(\"exit\")</script>\n");
  ended = true;
  flush();
}

void drawing_printed(Stream stream, const char* text, std::size_t size) noexcept {
  // Naming a function reads the debug information, which must not print into a record.
  if (page < 0 || size == 0 || writing) {
    return;
  }
  put_text(stream == Stream::Out ? "out" : "err", text, size);
  flush();
}

}  // namespace checking_allocator
