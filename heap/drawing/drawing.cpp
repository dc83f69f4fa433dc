#include "drawing.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include "debug_info/code_location.hpp"
#include "debug_info/names.hpp"
#include "debug_info/types.hpp"
#include "debug_info/variables.hpp"
#include "drawing_head.hpp"
#include "guard/blocks.hpp"
#include "guard/pages.hpp"
#include "guard/patterns.hpp"
#include "look/holders.hpp"
#include "look/losses.hpp"
#include "look/steps.hpp"
#include "records.hpp"
#include "report.hpp"
#include "settings.hpp"
#include "system/lock.hpp"
#include "system/mapped.hpp"

namespace checking_allocator::records {

// Past this many steps the page says where it stops, and the run goes on
// without it: the page stays small enough to open.
std::uint32_t most_steps = default_most_steps;
std::uint32_t step = 0;
bool ended = false;
bool writing = false;

namespace {

int page = -1;
const char* page_name = "";
pid_t owner = 0;  // the process that opened the page; a child after fork() is not it

// Only a process that makes a block takes the page, as it makes its first:
// a shell that the program runs in, or one that it starts, inherits the
// setting with the heap and makes none. Until then, what the page is to show
// of the run waits here, up to a bound, past which the process draws nothing.
bool waiting = false;
Mapped<char> early;
constexpr std::size_t most_early_bytes = std::size_t{8} * 1024 * 1024;
bool too_early = false;  // more than that came before the first block
bool first_block_due = false;

// Records go out through this buffer with write(2): nothing here allocates
// from the heap it draws, or writes through the stdio it listens to.
std::array<char, std::size_t{64} * 1024> buffer{};
std::size_t used = 0;

// Whether this process draws the run: a child made by fork() shares the
// open page, and must leave it to the process that opened it, and one made
// before the first block leaves it to that process too.
}  // namespace

bool drawing() noexcept { return (page >= 0 || waiting) && getpid() == owner; }

namespace {

void stop_drawing() noexcept {
  static_cast<void>(close(page));
  page = -1;
}

void keep_early() noexcept {
  if (early.size() + used > most_early_bytes) {
    too_early = true;
    waiting = false;
  }
  if (waiting && !early.append(buffer.data(), used)) {
    waiting = false;
  }
  used = 0;
}

bool write_out(const char* bytes, std::size_t size) noexcept {
  std::size_t done = 0;
  while (page >= 0 && done < size) {
    const ssize_t written = write(page, bytes + done, size - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      say(line_of("heap: the drawing of the run stops, %s cannot be written: %s\n", page_name,
                  std::strerror(errno)));
      stop_drawing();
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return page >= 0;
}

}  // namespace

void flush() noexcept {
  if (waiting) {
    keep_early();
    return;
  }
  static_cast<void>(write_out(buffer.data(), used));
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
  if (left.at != right.at) {
    return left.at < right.at;
  }
  return lower(l.function, r.function);
}

namespace {

// The holds drawn at the last record of a kind: the steps' looks, at the
// calls, and the line steps', each of which says what changed since the
// last of its own kind.
Chain at_calls;
std::uint32_t arrows_made = 0;

}  // namespace

Chain at_lines;
Mapped<Drawn> found;
Mapped<unsigned char> drawn_lost;  // lost stays lost

namespace {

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
      put_string(function_name_at(hold.function));
      put(",");
      put_string(frame_variable(hold.function, hold.place).name);
      break;
    case Holder::Static:
      put(",\"static\",");
      put_string(variable_name_at(hold.place));
      break;
    case Holder::ThreadLocal: {
      put(",\"thread_local\",");
      // The symbol tables do not give thread-local storage an address.
      const char* name = static_variable(hold.place, true).name;
      put_string(*name != '\0' ? name : variable_name_at(hold.place));
      break;
    }
    // The runtime's memory of a thrown exception is static storage of a kind.
    case Holder::Exception:
      put(R"(,"static","the exception being thrown",0)");
      break;
    case Holder::Mapping:
      put(R"(,"static","memory the program mapped",0)");
      break;
  }
  if (hold.holder == Holder::Static || hold.holder == Holder::ThreadLocal) {
    put(",0");
  }
  put(",");
  put_number(added.at);
  put("]");
}

// The type each block was stored as, the most specific that any pointer to
// its start has said, and the values of its members as last recorded.
struct Typed {
  Layout layout;
  int rank;
  bool told;  // its type is in the page
  bool has_values;
  std::uint64_t values;  // a digest of its bytes when its values were last recorded
  // A vector's storage or a string's text, by the standard object that
  // points to it, and how many of a vector's elements are made.
  Pointed pointed;
  std::array<char, 64> owner;
  std::size_t made;
};

Mapped<Typed> typed;

}  // namespace

// Where the pointer stored at `hold` points into its block. The word may lie
// where the program never wrote, as the look found it: in the stack between
// its variables, where a sanitizer keeps its guards.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((no_sanitize("address", "undefined")))
#endif
std::size_t
offset_into(const Hold& hold) noexcept {
  if (hold.place == nullptr) {
    return 0;
  }
  const std::uintptr_t value = *static_cast<const std::uintptr_t*>(hold.place);
  return value - reinterpret_cast<std::uintptr_t>(block(hold.held).start);
}

namespace {

// How surely a layout is the block's: a class says more than a number or a
// pointer, and one object that fills the block more than an array, as a
// vector's storage is pointed to by the vector and its allocator both; then
// the larger element, as a class's first member shares its address.
constexpr int element_bits = 20;

int rank_of(const Layout& layout) noexcept {
  const int specific = specificity(layout.element);
  if (specific == 0) {
    return 0;
  }
  const int one = layout.count == 0 ? 1 : 0;
  const std::size_t size =
      std::min<std::size_t>(element_size(layout.element), (std::size_t{1} << element_bits) - 1);
  return ((specific * 2 + one) << element_bits) + static_cast<int>(size);
}

bool offer(const Hold& hold, Type pointee) noexcept {
  const Block& held = block(hold.held);
  const bool array = of_an_array(held.form);
  const std::size_t at = offset_into(hold);
  // A pointer to a base class points to an object of the class its vtable tells.
  if (at == 0 && held.size >= sizeof(void*)) {
    pointee = dynamic_type(pointee, held.start);
  }
  const Layout layout = layout_of(pointee, held.size, at, array);
  if (!fits(layout, held.start)) {
    return false;
  }
  const int rank = rank_of(layout);
  Typed& now = typed[hold.held];
  const bool wider = rank == now.rank && encloses(layout.element, now.layout.element);
  if (rank < now.rank || (rank == now.rank && !wider)) {
    return false;
  }
  now = Typed{layout, rank, false, false, 0, Pointed::Nothing, {}, 0};
  return true;
}

}  // namespace

void type_by(const Hold& hold, Type pointee) noexcept {
  if (typed.reserve(std::size_t{blocks_made()} + 1)) {
    static_cast<void>(offer(hold, pointee));
  }
}

namespace {

void type_what_typed_blocks_hold(const Hold* holding, std::size_t count) noexcept;

// A block that a vector's first element or a string's text points to the
// start of is the vector's storage or the string's text.
// The library's own variables, by their reserved names, "__tmp", name none:
// the learner's name stays.
void note_pointed(const Hold& hold, Type type, std::size_t within, const char* outer) noexcept {
  if (hold.place == nullptr || offset_into(hold) != 0 || type == 0 || *outer == '_') {
    return;
  }
  const Points points = points_of(type, within, static_cast<const unsigned char*>(hold.place));
  if (points.to == Pointed::Nothing) {
    return;
  }
  Typed& now = typed[hold.held];
  // A variable that is itself the vector names it.
  const bool whole = *outer != '\0' && points.whole;
  std::array<char, 64> named{};
  static_cast<void>(std::snprintf(named.data(), named.size(), "%s%s%s", outer,
                                  *outer != '\0' && !whole ? "." : "", whole ? "" : points.name));
  // A block typed before a vector took it as its storage, as reserve()'s
  // new storage is, or one that another object took, is named anew.
  now.told = now.told && now.pointed == points.to && now.owner == named;
  now.pointed = points.to;
  now.owner = named;
  now.made = points.made;
}

}  // namespace

void type_by_its_variable(const Hold& hold, Type type, std::size_t within,
                          const char* name) noexcept {
  if (typed.reserve(std::size_t{blocks_made()} + 1)) {
    note_pointed(hold, type, within, name);
  }
}

namespace {

// An element of an array names it by its index, "[1]", and an element of a
// vector's storage by the vector's, "names[1]".
void note_pointed_from(const Hold& hold) noexcept {
  const Typed& holder = typed[hold.block];
  const std::size_t size = element_size(holder.layout.element);
  if (size == 0 || hold.offset < holder.layout.first) {
    return;
  }
  std::array<char, 64> element{};
  if (holder.layout.count != 0) {
    static_cast<void>(std::snprintf(element.data(), element.size(), "%.40s[%zu]",
                                    holder.pointed == Pointed::Elements ? holder.owner.data() : "",
                                    (hold.offset - holder.layout.first) / size));
  }
  note_pointed(hold, holder.layout.element, (hold.offset - holder.layout.first) % size,
               element.data());
}

// The types the holds of this look tell, from the variables that hold blocks
// to the members of the blocks they hold, and so on.
void find_types(const Hold* holding, std::size_t count) noexcept {
  if (!typed.reserve(std::size_t{blocks_made()} + 1)) {
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Hold& hold = holding[i];
    if (hold.holder == Holder::Block) {
      continue;
    }
    Variable variable{"", 0, 0, 0};
    if (hold.holder == Holder::Stack) {
      variable = frame_variable(hold.function, hold.place);
    } else if (hold.holder == Holder::Static || hold.holder == Holder::ThreadLocal) {
      variable = static_variable(hold.place, hold.holder == Holder::ThreadLocal);
    }
    static_cast<void>(offer(hold, variable.pointee));
    note_pointed(hold, variable.type, variable.within, variable.name);
  }
  type_what_typed_blocks_hold(holding, count);
}

// Each pass types the blocks that typed blocks hold; a chain typed at an
// earlier look takes one pass more to see nothing changes.
void type_what_typed_blocks_hold(const Hold* holding, std::size_t count) noexcept {
  if (!typed.reserve(std::size_t{blocks_made()} + 1)) {
    return;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < count; ++i) {
      const Hold& hold = holding[i];
      if (hold.holder != Holder::Block || typed[hold.block].rank == 0) {
        continue;
      }
      const Layout& holder = typed[hold.block].layout;
      const Type pointee = member_pointee(holder, hold.offset);
      changed = offer(hold, pointee) || changed;
      // A node's links point to nodes of its own type, which their type does not say.
      if (links_at(holder, hold.offset)) {
        changed = offer(hold, holder.element) || changed;
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Hold& hold = holding[i];
    if (hold.holder == Holder::Block && typed[hold.block].rank != 0) {
      note_pointed_from(hold);
    }
  }
}

void put_row(const Member& member, void* comma) {
  auto*& between = *static_cast<const char**>(comma);
  put(between);
  put("[");
  put_string(member.name);
  put(",");
  put_number(member.offset);
  // A container's row draws the arrow of its word that points to its first
  // element, and a list's node's links the one to its next, the fourth of its row.
  constexpr std::array<const char*, 8> kinds{",\"p\"", ",\"v\"", ",\"o\"", ",\"s\"",
                                             ",\"h\"", ",\"w\"", ",\"l\"", ",\"n\""};
  put(kinds[static_cast<std::size_t>(member.row)]);
  if ((member.row == Row::Summary || member.row == Row::Link) && member.first != SIZE_MAX) {
    put(",");
    put_number(member.first);
  }
  put("]");
  between = ",";
}

// The types found since the last record: each block's name, its rows shown
// and how many it has in all.
void put_types(const Hold* holding, std::size_t count) noexcept {
  const char* comma = "";
  for (std::size_t i = 0; i < count && typed.capacity() != 0; ++i) {
    const std::uint32_t n = holding[i].held;
    Typed& type = typed[n];
    // A string's text is drawn so whatever its pointer's type says, as clang
    // may not say it.
    if ((type.rank == 0 && type.pointed != Pointed::Text) || type.told) {
      continue;
    }
    type.told = true;
    put(comma);
    put("[");
    put_number(n);
    put(",");
    // A string's text is one row, its text.
    if (type.pointed == Pointed::Text) {
      put_string(pointed_name(type.pointed, type.owner.data()));
      put(R"(,[["text",0,"v"]],1])");
      comma = ",";
      continue;
    }
    put_string(type.pointed == Pointed::Nothing ? type_name(type.layout)
                                                : pointed_name(type.pointed, type.owner.data()));
    put(",[");
    const char* between = "";
    const std::size_t rows = members_of(type.layout, most_rows, put_row, &between);
    put("],");
    put_number(rows);
    put("]");
    comma = ",";
  }
}

struct Values {
  const Block* of;
  std::array<char, 1024> text;
  std::size_t used;
  bool any;
  std::size_t made_end;  // past this offset, a vector's elements are not yet made
  std::uint32_t next;    // a map's or set's node after this one, in the order of its keys
};

}  // namespace

// The bytes of a live block of the heap's, as a long string's text is read
// from its own block.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): an address, then a size, as memcpy has them
const unsigned char* live_bytes(std::uintptr_t address, std::size_t size) noexcept {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is a pointer the program stored
  const std::uint32_t n = number_at(reinterpret_cast<const void*>(address));
  if (n == 0) {
    return nullptr;
  }
  const Block& held = block(n);
  return held.state == State::Live && size <= held.size ? held.start : nullptr;
}

namespace {

void add_to(Values& values, const char* text, std::size_t size) noexcept {
  size = std::min(size, values.text.size() - values.used);
  std::memcpy(values.text.data() + values.used, text, size);
  values.used += size;
}

// A value as a JavaScript string, escaped as put_string() escapes one.
void add_quoted(Values& values, const char* text) noexcept {
  add_to(values, "\"", 1);
  for (; *text != '\0'; ++text) {
    if (*text == '"' || *text == '\\') {
      add_to(values, "\\", 1);
      add_to(values, text, 1);
    } else if (*text == '<') {
      add_to(values, "\\u003c", 6);
    } else {
      add_to(values, text, 1);
    }
  }
  add_to(values, "\"", 1);
}

// A standard type's value, with what is shown beside it where there is
// anything: ["vector of 6","capacity 8"].
void add_shown(Values& values, const char* text, const char* beside) noexcept {
  if (*beside == '\0') {
    add_quoted(values, text);
    return;
  }
  add_to(values, "[", 1);
  add_quoted(values, text);
  add_to(values, ",", 1);
  add_quoted(values, beside);
  add_to(values, "]", 1);
}

// A string's text, in a block of its own, as far as its end.
void text_value(const Block& held, Values& values) noexcept {
  std::size_t length = 0;
  while (length < held.size && held.start[length] != '\0') {
    ++length;
  }
  std::array<char, 96> text{};
  std::array<char, 64> beside{};
  quoted_text(held.start, length, text.data(), text.size(), beside.data(), beside.size());
  values.any = true;
  add_shown(values, text.data(), beside.data());
}

// Whether the program has stored the member's bytes: fresh memory holds the
// heap's pattern, at the place it has in its word.
bool stored_in(const Block& of, const Member& member) noexcept {
  std::array<unsigned char, 8> fresh{};
  fill(fresh.data(), fresh.size(), Pattern::Fresh, of.number);
  bool stored = false;
  for (std::size_t i = 0; i < member.size; ++i) {
    const std::size_t at = member.offset + i;
    stored = stored || of.start[at] != fresh[at % fresh.size()];
  }
  return stored;
}

// A pointer row says "null" where it holds null, so that the page tells it
// from a pointer whose arrow is not drawn; any other pointer is no value, 0.
// Every block with a pointer row then has values, so that a pointer that
// becomes null later is recorded when it does.
bool is_null_pointer(const Member& member, Values& values) noexcept {
  if (member.row != Row::Pointer || member.offset + member.size > values.of->size) {
    return false;
  }
  values.any = true;
  const unsigned char* bytes = values.of->start + member.offset;
  return member.size > 0 &&
         std::all_of(bytes, bytes + member.size, [](unsigned char byte) { return byte == 0; });
}

void add_value(const Member& member, void* argument) {
  auto& values = *static_cast<Values*>(argument);
  if (values.used > 0) {
    add_to(values, ",", 1);
  }
  if (member.offset >= values.made_end) {
    values.any = true;
    add_to(values, "false", 5);
    return;
  }
  // A node's links say which comes after it, by its number.
  if (member.row == Row::Link && values.next != 0) {
    std::array<char, 16> number{};
    const int length = std::snprintf(number.data(), number.size(), "%u", values.next);
    add_to(values, number.data(), static_cast<std::size_t>(std::max(length, 0)));
    return;
  }
  if (member.row != Row::Value && member.rule == 0) {
    if (is_null_pointer(member, values)) {
      add_to(values, "\"null\"", 6);
    } else {
      add_to(values, "0", 1);
    }
    return;
  }
  values.any = true;
  std::array<char, 96> text{};
  std::array<char, 64> beside{};
  if (!stored_in(*values.of, member)) {
    add_to(values, "null", 4);
  } else if (member.rule != 0 && standard_value(member, values.of->start, live_bytes, text.data(),
                                                text.size(), beside.data(), beside.size())) {
    add_shown(values, text.data(), beside.data());
  } else if (member.rule == 0 &&
             value_of(member, values.of->start + member.offset, text.data(), text.size())) {
    add_quoted(values, text.data());
  } else {
    add_to(values, "0", 1);
  }
}

// The number of the block of a map's or a set's node after this one, in the
// order of its keys; 0 for none.
std::uint32_t node_after(const Typed& type, const Block& held) noexcept {
  const std::uintptr_t next =
      type.rank == 0 ? 0 : next_in_order(type.layout, held.start, live_bytes);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is a pointer the program stored
  return next == 0 ? 0 : number_at(reinterpret_cast<const void*>(next));
}

}  // namespace

std::uint64_t digest(const char* text, std::size_t size) noexcept {
  std::uint64_t hash = 14695981039346656037ULL;
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ static_cast<unsigned char>(text[i])) * 1099511628211ULL;
  }
  return hash;
}

// The values of the members of the blocks held at this look that changed
// since the last record: a value as text, null for one not yet stored, 0 for
// a row that is no value.
void put_values(const Hold* holding, std::size_t count) noexcept {
  const char* comma = "";
  for (std::size_t i = 0; i < count && typed.capacity() != 0; ++i) {
    const std::uint32_t n = holding[i].held;
    Typed& type = typed[n];
    // A block with no number among its rows, or whose bytes are as they
    // were at the last record, has nothing new to say.
    if ((type.rank == 0 && type.pointed != Pointed::Text) ||
        (!type.has_values && type.values != 0)) {
      continue;
    }
    const Block& held = block(n);
    // The node after it may change while its own bytes do not.
    const std::uint32_t next = node_after(type, held);
    constexpr std::size_t most_read = 4096;
    const std::uint64_t bytes =
        (digest(reinterpret_cast<const char*>(held.start), std::min(held.size, most_read)) ^
         (type.made * 1099511628211ULL) ^ (std::uint64_t{next} << 40U)) |
        1U;
    if (bytes == type.values) {
      continue;
    }
    type.values = bytes;
    static Values values;
    values.of = &held;
    values.used = 0;
    values.made_end = SIZE_MAX;
    values.next = next;
    values.any = next != 0;
    if (type.pointed == Pointed::Text) {
      text_value(held, values);
    } else {
      if (type.pointed == Pointed::Elements) {
        values.made_end = type.layout.first + type.made * element_size(type.layout.element);
        values.any = true;
      }
      static_cast<void>(members_of(type.layout, most_rows, add_value, &values));
    }
    type.has_values = values.any;
    if (!values.any) {
      continue;
    }
    put(comma);
    put("[");
    put_number(n);
    put(",[");
    put(values.text.data(), values.used);
    put("]]");
    comma = ",";
  }
}

// The arrows that came and went since the chain's last record, from the
// holds in `found`, in order: "[added holds],[numbers of arrows removed]".
// The chain then draws those.
void put_changes(Chain& chain) noexcept {
  const std::size_t count = found.size();
  const std::size_t drawn = chain.drawn.size();
  put("[");
  const char* comma = "";
  std::size_t old = 0;
  for (std::size_t i = 0; i < count; ++i) {
    while (old < drawn && before(chain.drawn[old], found[i])) {
      ++old;
    }
    if (old < drawn && !before(found[i], chain.drawn[old])) {
      found[i].arrow = chain.drawn[old++].arrow;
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
  for (std::size_t i = 0; i < drawn; ++i) {
    while (kept < count && before(found[kept], chain.drawn[i])) {
      ++kept;
    }
    if (kept < count && !before(chain.drawn[i], found[kept])) {
      ++kept;
      continue;
    }
    put(comma);
    put_number(chain.drawn[i].arrow);
    comma = ",";
  }
  put("]");
  chain.drawn.swap(found);
}

namespace {

// Ends the current step as the last look found the blocks: the arrows that
// came and went since the last record, and the blocks newly lost.
//
// `current` where the look was made in this call into the heap, so that the
// memory it found the pointers in is as it was; a fault comes before its
// call's look, and then only the arrows are recorded.
void put_look_record(bool current) noexcept {
  put("<script>L(");
  put_number(step);
  if (!looked()) {
    put(",null)</script>\n");
    return;
  }
  // The holds are those the last step's record drew, and the memory they
  // were found in may be gone.
  if (!current) {
    put(",[],[],[],[],[])</script>\n");
    return;
  }
  std::size_t count = 0;
  const Hold* holding = holds(count);
  found.clear();
  if (!found.reserve(count)) {
    put(",null)</script>\n");
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    static_cast<void>(found.push(Drawn{holding[i], 0, offset_into(holding[i])}));
  }
  std::sort(found.data(), found.data() + count, before);
  // The frames are those of the call the look was made in: the program has
  // not run since.
  read_frames();
  find_types(holding, count);

  put(",");
  put_changes(at_calls);
  put(",[");
  const char* comma = "";
  const bool recorded = drawn_lost.reserve(std::size_t{blocks_made()} + 1);
  for (std::uint32_t n = oldest_live(); n != 0 && recorded; n = block(n).newer) {
    if (drawn_lost[n] == 0 && lost(n)) {
      drawn_lost[n] = 1;
      put(comma);
      put_number(n);
      comma = ",";
    }
  }
  put("],[");
  put_types(holding, count);
  put("],[");
  put_values(holding, count);
  put("])</script>\n");
}

void put_look(bool current = true) noexcept {
  writing = true;
  put_look_record(current);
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
  if (!drawing() || ended) {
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

// The program's own files the page shows, each once: up to this many, each
// up to this size, so that the page stays small enough to open.
constexpr std::size_t most_sources = 20;
constexpr std::size_t most_source_bytes = std::size_t{64} * 1024;

std::array<std::array<char, 256>, most_sources> sources{};
std::size_t source_count = 0;
bool sources_cut = false;

// Whether the file was changed after the program was built, so that its lines
// may not be those the program runs.
bool newer_than_the_program(const struct stat& file) noexcept {
  struct stat program {};
  if (stat("/proc/self/exe", &program) != 0) {
    return false;
  }
  return file.st_mtim.tv_sec > program.st_mtim.tv_sec ||
         (file.st_mtim.tv_sec == program.st_mtim.tv_sec &&
          file.st_mtim.tv_nsec > program.st_mtim.tv_nsec);
}

}  // namespace

// The text of one of the program's files, the first time a step or a line step names it:
// S(name, text, whether it was cut, whether it is newer than the program),
// with null for a file that cannot be read or is past the bound of files.
void put_source(const char* name, std::size_t length) noexcept {
  for (std::size_t i = 0; i < source_count; ++i) {
    if (std::strncmp(sources[i].data(), name, length) == 0 && sources[i][length] == '\0') {
      return;
    }
  }
  if (length >= sources[0].size()) {
    return;
  }
  if (source_count == most_sources) {
    if (!sources_cut) {
      sources_cut = true;
      put("<script>S(null,null,true,false)</script>\n");
    }
    return;
  }
  std::array<char, 256>& kept = sources[source_count++];
  std::memcpy(kept.data(), name, length);
  kept[length] = '\0';
  static std::array<char, most_source_bytes + 1> text{};
  std::size_t size = 0;
  struct stat file {};
  const int source = open(kept.data(), O_RDONLY | O_CLOEXEC);
  const bool readable = source >= 0 && fstat(source, &file) == 0 && S_ISREG(file.st_mode);
  while (readable && size < text.size()) {
    const ssize_t got = read(source, text.data() + size, text.size() - size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  if (source >= 0) {
    static_cast<void>(close(source));
  }
  put("<script>S(");
  put_string(kept.data());
  put(",");
  if (readable) {
    put_string(text.data(), std::min(size, most_source_bytes));
  } else {
    put("null");
  }
  put(size > most_source_bytes ? ",true," : ",false,");
  put(readable && newer_than_the_program(file) ? "true" : "false");
  put(")</script>\n");
}

namespace {

// The heap's line of code for this call, kept for the calls that come by the
// same frames, as a loop's do: finding it in the debug information is slow.
const char* step_location() noexcept {
  struct Kept {
    std::uint64_t frames;
    std::array<char, 512> location;
  };
  static std::array<Kept, 64> kept{};
  read_frames();
  const std::uint64_t frames = frames_digest();
  Kept& slot = kept[frames % kept.size()];
  if (frames == 0 || slot.frames != frames) {
    static_cast<void>(
        std::snprintf(slot.location.data(), slot.location.size(), "%s", code_location(nullptr)));
    slot.frames = frames;
  }
  return slot.location.data();
}

void put_event(const char* what, const Block& changed) noexcept {
  // The line of the program's own code that made the step: "car.hpp:21",
  // the end of ", in Car::Car(int) at car.hpp:21".
  writing = true;
  const char* location = step_location();
  const char* at = nullptr;
  for (const char* next = std::strstr(location, " at "); next != nullptr;
       next = std::strstr(next + 1, " at ")) {
    at = next + 4;
  }
  const char* colon = at == nullptr ? nullptr : std::strrchr(at, ':');
  if (colon != nullptr) {
    put_source(at, static_cast<std::size_t>(colon - at));
  }
  put("<script>E(");
  put_number(step);
  put(",\"");
  put(what);
  put("\",");
  put_number(changed.number);
  put(",");
  put_number(changed.size);
  put(",");
  put_string(at == nullptr ? "" : at);
  put(")</script>\n");
  writing = false;
}

void heard(const char* text, bool stopping) noexcept {
  if (!drawing()) {
    return;
  }
  // The heap stops at a fault: the last step ends there, with its line.
  if (stopping && !ended) {
    put_look(false);
    put("<script>X(\"fault\")</script>\n");
    ended = true;
  }
  put_text(stopping ? "fault" : "heap", text, std::strlen(text));
  flush();
}

}  // namespace

}  // namespace checking_allocator::records

namespace checking_allocator {

// The page's records, which the heap's calls into the drawing write.
using namespace records;

void start_drawing(const char* name, std::uint32_t steps) noexcept {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  most_steps = steps;
  if (name == nullptr) {
    return;
  }
  page_name = name;
  owner = getpid();
  waiting = true;
  first_block_due = true;
  listen(heard);
  keep_line_holds();
  listen_to_line_steps(put_line_step);
}

namespace {

// The page, taken as this process makes its first block: its head, then what
// waited for it. Not truncated before it is ours: a program that system() or
// exec starts inherits the setting, and finds the page locked by the program
// that started it, which goes on writing it. The lock is not inherited
// across exec, as the page is opened close-on-exec.
void take_the_page() noexcept {
  flush();
  first_block_due = false;
  waiting = false;
  if (too_early) {
    say(
        line_of("heap: the run printed more than %zu MiB before its first block, so it is not"
                " drawn\n",
                most_early_bytes / (std::size_t{1024} * 1024)));
  } else {
    page = open(page_name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  }
  if (page < 0 && !too_early) {
    say(line_of("heap: cannot write the drawing of the run to %s: %s\n", page_name,
                std::strerror(errno)));
  } else if (page >= 0 && flock(page, LOCK_EX | LOCK_NB) != 0) {
    // Another process draws its run there: this one leaves it alone, and
    // says nothing, which would change what the program that started it prints.
    stop_drawing();
  } else if (page >= 0) {
    struct stat file {};
    const bool regular = fstat(page, &file) == 0 && S_ISREG(file.st_mode);
    if (regular && ftruncate(page, 0) != 0) {
      say(line_of("heap: cannot write the drawing of the run to %s: %s\n", page_name,
                  std::strerror(errno)));
      stop_drawing();
    }
  }
  if (page >= 0) {
    put(drawing_head, drawing_head_size);
    put("<script>P(");
    put_string(program_invocation_short_name);
    put(")</script>\n");
    flush();
    static_cast<void>(write_out(early.data(), early.size()));
  }
  early.release();
}

}  // namespace

void drawing_made(const Block& made) noexcept {
  if (first_block_due && getpid() == owner) {
    take_the_page();
  }
  if (next_step()) {
    // The page says new or new[], aligned or not.
    put_event(of_an_array(made.form) ? "new[]" : "new", made);
    flush();
  }
}

void drawing_released(const Block& released) noexcept {
  if (next_step()) {
    put_event(of_an_array(released.form) ? "delete[]" : "delete", released);
    flush();
  }
}

void drawing_at_exit() noexcept {
  // A process that made no block draws nothing.
  if (!drawing() || waiting || ended) {
    return;
  }
  put_look();
  put("<script>X(\"exit\")</script>\n");
  ended = true;
  flush();
}

void drawing_printed(Stream stream, const char* text, std::size_t size) noexcept {
  if ((page < 0 && !waiting) || size == 0) {
    return;
  }
  // The heap's lock keeps the records of several threads apart.
  const Locked locked;
  // Naming a function reads the debug information, which must not print into a record.
  if (!drawing() || writing) {
    return;
  }
  put_text(stream == Stream::Out ? "out" : "err", text, size);
  flush();
}

}  // namespace checking_allocator
