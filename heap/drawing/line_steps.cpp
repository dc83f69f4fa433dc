// The record of each step through the program's lines: the line, the blocks
// found lost so far in the step, and the state there, each frame live with
// its variables and their values, the arrows and the values of the blocks,
// kept to say only what changed since the line step before.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "debug_info/code_location.hpp"
#include "debug_info/names.hpp"
#include "debug_info/types.hpp"
#include "debug_info/variables.hpp"
#include "guard/blocks.hpp"
#include "guard/pages.hpp"
#include "look/holders.hpp"
#include "look/losses.hpp"
#include "look/steps.hpp"
#include "records.hpp"

namespace checking_allocator::records {

namespace {

// Text built for a record before it is put, as a value is compared with the
// one before it.
template <std::size_t Size>
struct Json {
  std::array<char, Size> text{};
  std::size_t used = 0;

  void add(const char* bytes, std::size_t size) noexcept {
    size = std::min(size, text.size() - 1 - used);
    std::memcpy(text.data() + used, bytes, size);
    used += size;
    text[used] = '\0';
  }
  void add(const char* bytes) noexcept { add(bytes, std::strlen(bytes)); }
  void add_number(unsigned long long number) noexcept {
    std::array<char, 24> digits{};
    const int size = std::snprintf(digits.data(), digits.size(), "%llu", number);
    add(digits.data(), static_cast<std::size_t>(size));
  }
  // A string, escaped as put_string() escapes one; cut short where the text is full.
  void add_string(const char* bytes) noexcept {
    add("\"");
    for (; *bytes != '\0' && used + 8 < text.size(); ++bytes) {
      const auto byte = static_cast<unsigned char>(*bytes);
      if (byte == '"' || byte == '\\') {
        const std::array<char, 2> escaped{'\\', static_cast<char>(byte)};
        add(escaped.data(), escaped.size());
      } else if (byte < 0x20 || byte == '<' || byte == 0x7f) {
        std::array<char, 8> escaped{};
        static_cast<void>(std::snprintf(escaped.data(), escaped.size(), "\\u%04x", byte));
        add(escaped.data(), 6);
      } else {
        add(bytes, 1);
      }
    }
    add("\"");
  }
  [[nodiscard]] bool same(const Json& other) const noexcept {
    return used == other.used && std::memcmp(text.data(), other.text.data(), used) == 0;
  }
};

constexpr std::size_t most_frames_drawn = 48;
constexpr std::size_t most_variables_drawn = 24;

struct DrawnVariable {
  Json<48> name;
  Json<256> value;
};

struct DrawnFrame {
  std::uintptr_t cfa;
  Json<160> function;
  std::size_t count;
  std::array<DrawnVariable, most_variables_drawn> variables;
};

// The frames of the last line step and of this one, the outermost first.
struct DrawnStack {
  std::array<DrawnFrame, most_frames_drawn> frames;
  std::size_t count = 0;
  bool known = false;
};
std::array<DrawnStack, 2> stacks{};
int stack_now = 0;

// A pointer's value is read as a number, and asked of the heap's pages.
// NOLINTBEGIN(performance-no-int-to-ptr)

// The live block that `value` points into, or one past its end; 0 for none.
std::uint32_t live_block_at(std::uintptr_t value, std::size_t& at) noexcept {
  const std::uint32_t number = owner_of_page(reinterpret_cast<const void*>(value));
  if (number == 0) {
    return 0;
  }
  const Block& held = block(number);
  const auto start = reinterpret_cast<std::uintptr_t>(held.start);
  at = value - start;
  return held.state == State::Live && value >= start && at <= held.size ? number : 0;
}

// A pointer's value in the record: null, [block, where in it], or where it
// points to no live block, the text "#3, released" or "elsewhere".
template <std::size_t Size>
void add_pointer(Json<Size>& value, std::uintptr_t word, bool weak = false) noexcept {
  std::size_t at = 0;
  const std::uint32_t number = word == 0 ? 0 : live_block_at(word, at);
  if (word == 0) {
    value.add("null");
  } else if (number != 0) {
    value.add("[");
    value.add_number(number);
    value.add(",");
    value.add_number(at);
    // A weak_ptr's arrow is drawn as one that does not own.
    value.add(weak ? ",1]" : "]");
  } else {
    const std::uint32_t released = owner_of_page(reinterpret_cast<const void*>(word));
    std::array<char, 32> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "#%u, released", released));
    value.add_string(released != 0 && block(released).state != State::Live ? text.data()
                                                                           : "elsewhere");
  }
}
// NOLINTEND(performance-no-int-to-ptr)

// What a variable's type shows, found once for each type: one number or
// pointer, or an object with the pointers among its members.
struct Shown {
  enum Kind : unsigned char { Unread, Number, Pointer, Object } kind;
  Member first;      // the first row, without its name
  bool first_whole;  // which is the value itself, as of a number or a pointer
  std::size_t rows;
  std::array<std::size_t, 16> pointers;
  std::size_t pointer_count;
  // An object's first numbers, shown as its members are, the rest counted.
  std::array<Member, 6> numbers;
  std::size_t number_count;
  std::array<char, 64> name;
};
Mapped<Shown> shown_types;

void note_row(const Member& member, void* argument) {
  auto& shown = *static_cast<Shown*>(argument);
  if (member.row == Row::Pointer && shown.pointer_count < shown.pointers.size()) {
    shown.pointers[shown.pointer_count++] = member.offset;
  }
  // A standard type's row draws the arrow of one of its words, as a
  // vector's to its first element or a shared_ptr's to its object.
  const bool standard =
      member.row == Row::Summary || member.row == Row::Shared || member.row == Row::Weak;
  if (standard && member.first != SIZE_MAX && shown.pointer_count < shown.pointers.size()) {
    shown.pointers[shown.pointer_count++] = member.first;
  }
  if (member.row == Row::Value && shown.number_count < shown.numbers.size()) {
    shown.numbers[shown.number_count] = member;
    shown.numbers[shown.number_count++].name = nullptr;
  }
  if (shown.rows++ == 0) {
    shown.first = member;
    shown.first.name = nullptr;
    shown.first_whole = std::strcmp(member.name, "value") == 0;
  }
  shown.kind = Shown::Object;
}

const Shown* shown_type(const LocalVariable& variable) noexcept {
  const Type type = variable.type;
  if (!shown_types.reserve(std::size_t{type} + 1) || type == 0) {
    return nullptr;
  }
  Shown& shown = shown_types[type];
  if (shown.kind != Shown::Unread) {
    return &shown;
  }
  shown.pointer_count = 0;
  shown.number_count = 0;
  shown.rows = 0;
  shown.first_whole = false;
  const std::size_t rows = members_of(Layout{type, 0, 0}, most_rows, note_row, &shown);
  shown.rows = rows;
  // A number or a pointer alone is one row, its value, as large as the
  // variable; so is a smart pointer, whose first word points to its object.
  const Row row = shown.first.row;
  const bool pointer = row == Row::Pointer || row == Row::Shared || row == Row::Weak;
  const bool one = rows == 1 && shown.first.offset == 0 && shown.first.size == variable.size &&
                   (shown.first_whole || pointer);
  if (one && (pointer || row == Row::Value)) {
    shown.kind = pointer ? Shown::Pointer : Shown::Number;
  }
  shown.kind = shown.kind == Shown::Unread ? Shown::Object : shown.kind;
  static_cast<void>(
      std::snprintf(shown.name.data(), shown.name.size(), "%s", type_name(Layout{type, 0, 0})));
  return &shown;
}

std::uintptr_t word_at(const unsigned char* bytes) noexcept {
  std::uintptr_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// An object's text: its type, and the values of its first numbers, "int[3]
// {1, 2, 3}", with how many more rows it has, "… 4 more", as a box says.
// A variable of a standard type says what it is in its own terms, "vector of
// 3  · capacity 4", as its row in a block does; false where its rule finds
// nothing to say.
bool add_standard_text(Json<256>& value, const Shown& shown,
                       const LocalVariable& variable) noexcept {
  const Member& whole = shown.first;
  if (shown.rows != 1 || whole.rule == 0 || whole.offset + whole.size > variable.size) {
    return false;
  }
  std::array<char, 96> text{};
  std::array<char, 64> beside{};
  if (!standard_value(whole, variable.address, live_bytes, text.data(), text.size(), beside.data(),
                      beside.size())) {
    return false;
  }
  Json<176> summary;
  summary.add(text.data());
  if (beside[0] != '\0') {
    summary.add("  \u00b7 ");
    summary.add(beside.data());
  }
  value.add_string(summary.text.data());
  return true;
}

void add_object_text(Json<256>& value, const Shown& shown, const LocalVariable& variable) noexcept {
  if (add_standard_text(value, shown, variable)) {
    return;
  }
  Json<96> text;
  text.add(shown.name.data());
  for (std::size_t i = 0; i < shown.number_count; ++i) {
    const Member& number = shown.numbers[i];
    std::array<char, 32> one{};
    if (number.offset + number.size > variable.size ||
        !value_of(number, variable.address + number.offset, one.data(), one.size())) {
      one = {'?', '\0'};
    }
    text.add(i == 0 ? " {" : ", ");
    text.add(one.data());
  }
  if (shown.number_count > 0 && shown.rows > shown.number_count) {
    text.add(", \u2026 ");
    text.add_number(shown.rows - shown.number_count);
    text.add(" more");
  }
  text.add(shown.number_count > 0 ? "}" : "");
  value.add_string(text.text.data());
}

// A block a pointer variable points to is typed at the line step as at a
// call, from the variable's own type, so that a block made in the step shows
// its members' values from the line step after its new on.
void type_what_it_points_to(const LocalVariable& variable) noexcept {
  std::size_t at = 0;
  const std::uint32_t number = live_block_at(word_at(variable.address), at);
  if (number == 0) {
    return;
  }
  const Hold hold{number, Holder::Stack, 0, 0, variable.address, nullptr};
  type_by(hold, member_pointee(Layout{variable.type, 0, 0}, 0));
}

// A variable's value in the record: text for a number, a pointer as
// add_pointer() has it, an object as its type's name and the live blocks
// its pointers point into, 0 where it has no place at this line.
void add_variable(const LocalVariable& variable, void* argument) {
  auto& frame = *static_cast<DrawnFrame*>(argument);
  if (frame.count == frame.variables.size()) {
    return;
  }
  DrawnVariable& drawn_variable = frame.variables[frame.count++];
  drawn_variable.name = {};
  drawn_variable.name.add_string(variable.name);
  auto& value = drawn_variable.value;
  value = {};
  const Shown* shown = shown_type(variable);
  if (variable.address == nullptr || shown == nullptr) {
    value.add("0");
    return;
  }
  if (shown->kind == Shown::Pointer) {
    add_pointer(value, word_at(variable.address), shown->first.row == Row::Weak);
    type_what_it_points_to(variable);
    return;
  }
  if (shown->kind == Shown::Number) {
    std::array<char, 64> text{};
    if (value_of(shown->first, variable.address, text.data(), text.size())) {
      value.add_string(text.data());
    } else {
      value.add("1");
    }
    return;
  }
  value.add("[");
  add_object_text(value, *shown, variable);
  // Room is kept for each whole pointer and the closing bracket: a record
  // cut short would not be read.
  constexpr std::size_t most_pointer_text = 48;
  for (std::size_t i = 0;
       i < shown->pointer_count && value.used + most_pointer_text < value.text.size(); ++i) {
    std::size_t at = 0;
    const std::size_t offset = shown->pointers[i];
    const std::uint32_t number = offset + sizeof(std::uintptr_t) <= variable.size
                                     ? live_block_at(word_at(variable.address + offset), at)
                                     : 0;
    if (number != 0) {
      // As the line leaves it: a vector popped at this line has fewer elements made.
      type_by_its_variable(Hold{number, Holder::Stack, 0, 0, variable.address + offset, nullptr},
                           variable.type, offset, variable.name);
      value.add(",[");
      value.add_number(number);
      value.add(",");
      value.add_number(at);
      value.add("]");
    }
  }
  value.add("]");
}

// Reads the frames live at the trap into the stack `now`, the outermost first.
void read_stack(DrawnStack& now, std::uintptr_t stack_pointer) noexcept {
  static std::array<LiveFrame, most_frames_drawn> live{};
  const std::size_t count = frames_at_trap(live.data(), live.size(), stack_pointer);
  now.count = 0;
  now.known = count > 0;
  for (std::size_t i = count; i-- > 0;) {
    DrawnFrame& frame = now.frames[now.count++];
    frame.cfa = live[i].cfa;
    frame.function = {};
    frame.function.add_string(function_name_at(live[i].instruction));
    frame.count = 0;
    variables_in(live[i], add_variable, &frame);
  }
}

// Whether a frame is the same call with the same variables in scope as one of
// the line step before.
bool same_frame(const DrawnFrame& now, const DrawnFrame& before) noexcept {
  if (now.cfa != before.cfa || now.count != before.count || !now.function.same(before.function)) {
    return false;
  }
  for (std::size_t i = 0; i < now.count; ++i) {
    if (!now.variables[i].name.same(before.variables[i].name)) {
      return false;
    }
  }
  return true;
}

void put_json(const Json<48>& text) noexcept { put(text.text.data(), text.used); }

// The frames at this line step, as a change from the line step before:
// [frames kept, [new frames], [changed values]], where the frames kept are
// the outermost of those before that are the same calls with the same
// variables in scope; each new frame is [function, [[name, value], ...]], the
// outermost first; each change [frame, variable, value], counted from the
// outermost frame and the first variable. null where the frames are not known.
void put_frames(std::uintptr_t stack_pointer) noexcept {
  const DrawnStack& earlier = stacks[stack_now];
  stack_now = 1 - stack_now;
  DrawnStack& now = stacks[stack_now];
  read_stack(now, stack_pointer);
  if (!now.known) {
    put(",null");
    return;
  }
  std::size_t kept = 0;
  while (earlier.known && kept < now.count && kept < earlier.count &&
         same_frame(now.frames[kept], earlier.frames[kept])) {
    ++kept;
  }
  put(",[");
  put_number(kept);
  put(",[");
  for (std::size_t f = kept; f < now.count; ++f) {
    const DrawnFrame& frame = now.frames[f];
    put(f == kept ? "[" : ",[");
    put(frame.function.text.data(), frame.function.used);
    put(",[");
    for (std::size_t v = 0; v < frame.count; ++v) {
      put(v == 0 ? "[" : ",[");
      put_json(frame.variables[v].name);
      put(",");
      put(frame.variables[v].value.text.data(), frame.variables[v].value.used);
      put("]");
    }
    put("]]");
  }
  put("],[");
  const char* comma = "";
  for (std::size_t f = 0; f < kept; ++f) {
    for (std::size_t v = 0; v < now.frames[f].count; ++v) {
      const auto& value = now.frames[f].variables[v].value;
      if (value.same(earlier.frames[f].variables[v].value)) {
        continue;
      }
      put(comma);
      put("[");
      put_number(f);
      put(",");
      put_number(v);
      put(",");
      put(value.text.data(), value.used);
      put("]");
      comma = ",";
    }
  }
  put("]]");
}

// A lost block's arrows, as the last line step drew them: the look reads no
// block that nothing reaches, yet nothing the program runs can change one,
// so its pointers still point where they did, and a list cut behind its head
// still shows its nodes linked. An arrow to a block released since goes, as
// every pointer to a released block does.
void keep_the_arrows_of_lost_blocks() noexcept {
  for (std::size_t i = 0; i < at_lines.drawn.size(); ++i) {
    const Drawn& drawn = at_lines.drawn[i];
    const Hold& hold = drawn.hold;
    if (hold.holder == Holder::Block && lost(hold.block) &&
        block(hold.block).state == State::Live && block(hold.held).state == State::Live &&
        !found.push(drawn)) {
      return;
    }
  }
}

// The arrows from blocks and from static storage at this line step, as a
// change from the last line step looked at, and the values of members that
// changed; null for both where this line step made no look. The frames'
// arrows are their variables'.
void put_line_holds(const Hold* holding, std::size_t count) noexcept {
  // With no block live the heap does not look, and nothing holds one.
  static constexpr Hold none{};
  holding = holding == nullptr && oldest_live() == 0 ? &none : holding;
  count = holding == &none ? 0 : count;
  found.clear();
  if (holding == nullptr || !found.reserve(count)) {
    put(",null,null,[]");
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (holding[i].holder != Holder::Stack) {
      static_cast<void>(found.push(Drawn{holding[i], 0, offset_into(holding[i])}));
    }
  }
  keep_the_arrows_of_lost_blocks();
  std::sort(found.data(), found.data() + found.size(), before);
  put(",");
  put_changes(at_lines);
  put(",[");
  put_values(holding, count);
  put("]");
}

// The lines of the last line steps recorded, each as a digest of its
// "file:line" with the number of its record, counted from 0, so that a block
// whose loss the heap was sure of only later, as a copy of its pointer
// lingered in a register, is drawn lost from the line that lost it.
struct LineRecorded {
  std::uint64_t line;
  std::uint32_t record;
};
std::array<LineRecorded, 1024> lines_recorded{};
std::uint32_t records_written = 0;
Mapped<unsigned char> told_lost;  // for each block, whether a line step's record named it lost

// "file:line" at the end of a text that names the line that lost a block,
// "; it was lost at the line in f() at list.cpp:24"; null for one that
// names a call.
const char* line_named(const char* text) noexcept {
  if (std::strstr(text, " at the line in ") == nullptr) {
    return nullptr;
  }
  const char* at = nullptr;
  for (const char* match = std::strstr(text, " at "); match != nullptr;
       match = std::strstr(match + 1, " at ")) {
    at = match;
  }
  return at == nullptr ? nullptr : at + 4;
}

// The blocks first found lost at this line step whose loss the heap names by
// a line before the last line step's: [[block, the record of that line's
// last step before], ...].
void put_losses_named_earlier(std::uint64_t before) noexcept {
  put(",[");
  const bool recorded = told_lost.reserve(std::size_t{blocks_made()} + 1);
  const char* comma = "";
  for (std::uint32_t n = oldest_live(); n != 0 && recorded; n = block(n).newer) {
    if (told_lost[n] != 0 || !lost(n)) {
      continue;
    }
    told_lost[n] = 1;
    const char* named = line_named(when_lost(n));
    const std::uint64_t line = named == nullptr ? 0 : digest(named, std::strlen(named));
    if (named == nullptr || line == before) {
      continue;
    }
    const std::uint32_t oldest =
        records_written > lines_recorded.size() ? records_written - lines_recorded.size() : 0;
    for (std::uint32_t r = records_written; r-- > oldest;) {
      if (lines_recorded[r % lines_recorded.size()].line == line) {
        put(comma);
        put("[");
        put_number(n);
        put(",");
        put_number(r);
        put("]");
        comma = ",";
        break;
      }
    }
  }
  put("]");
}

// A step through the program's lines, within the current step: the line,
// and the blocks found lost so far in this step, which its look records.
// Past the bound, one record with no file says where the line steps stop.
std::uint32_t line_records = 0;

}  // namespace

void put_line_step(const void* instruction, std::uintptr_t stack_pointer) noexcept {
  // Taken at every step, so that a step drawn never takes an earlier one's.
  std::size_t holds_at_line = 0;
  const Hold* holding_at_line = take_line_holds(holds_at_line);
  if (!drawing() || ended || writing || line_records > most_steps) {
    return;
  }
  if (line_records++ == most_steps) {
    writing = true;
    put("<script>N(");
    put_number(step);
    put(",null)</script>\n");
    writing = false;
    flush();
    return;
  }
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
  // A file that only the program's lines pass through, and no step names, is
  // in the page's code as well.
  put_source(at + 4, static_cast<std::size_t>(colon - at - 4));
  put("<script>N(");
  put_number(step);
  put(",");
  put_string(at + 4, static_cast<std::size_t>(colon - at - 4));
  put(",");
  put(colon + 1);
  put(",[");
  const char* comma = "";
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    if (lost(n) && (n >= drawn_lost.capacity() || drawn_lost[n] == 0)) {
      put(comma);
      put_number(n);
      comma = ",";
    }
  }
  put("]");
  put_frames(stack_pointer);
  put_line_holds(holding_at_line, holds_at_line);
  const std::uint64_t line = digest(at + 4, std::strlen(at + 4));
  put_losses_named_earlier(
      records_written == 0 ? 0
                           : lines_recorded[(records_written - 1) % lines_recorded.size()].line);
  lines_recorded[records_written % lines_recorded.size()] = {line, records_written};
  ++records_written;
  put(")</script>\n");
  writing = false;
  flush();
}

}  // namespace checking_allocator::records
