// The heap's settings, all in one table: a variable of the environment each,
// read once as the program starts, by read_settings() alone, in the table's
// order. heap/README.md shows the same table to the learner, and a test holds
// the two together. A number is written in decimal, from 0 to the row's most;
// one that is not a number, or out of range, is left out as if it were not
// set, with one line that says so:
//   heap: CAR_AND_WHEELS_FAIL_ALLOCATION is not a number: abc
//   heap: CAR_AND_WHEELS_BLOCKS_AT_START is out of range: 2
// and changes nothing else.
#ifndef CHECKING_ALLOCATOR_SETTINGS_HPP
#define CHECKING_ALLOCATOR_SETTINGS_HPP

#include <array>
#include <climits>
#include <cstddef>

namespace checking_allocator {

// The defaults and bounds that the look and the drawing also start from,
// before the settings are read.
constexpr long first_calls_looked_at = 20000;
constexpr long default_most_steps = 10000;
constexpr long most_drawn_steps = 1000000;  // a page of more would not open

enum class Setting : unsigned char {
  FailAllocation,      // the n-th allocation from now throws std::bad_alloc; 0 for none
  AbortAllocation,     // the n-th allocation aborts the process; 0 for none
  AbortRelease,        // the n-th release aborts the process; 0 for none
  BlocksAtStart,       // 1 puts each block at the start of its pages
  CountLooks,          // 1 says at exit how many calls were looked at
  FirstCallsLookedAt,  // how many of the first calls are each looked at
  Drawing,             // the file to draw the run in; none where not set
  DrawingSteps,        // the most steps the page keeps
  LineSteps,           // 0 stops the steps through the program's lines
};

struct SettingRow {
  const char* name;
  long default_value;    // what a setting not set, empty or left out holds
  long most;             // the highest it may hold, from 0
  bool zero_is_default;  // 0 stands for the default
  bool file_name;        // a file's name, never left out
  bool traced_only;      // the quiet heap neither reads it nor says a word of it
};

constexpr std::size_t setting_count = 9;

// In the order of Setting, which is the order they are read in.
constexpr std::array<SettingRow, setting_count> settings_table{{
    {"CAR_AND_WHEELS_FAIL_ALLOCATION", 0, LONG_MAX, false, false, false},
    {"CAR_AND_WHEELS_ABORT_ALLOCATION", 0, LONG_MAX, false, false, false},
    {"CAR_AND_WHEELS_ABORT_RELEASE", 0, LONG_MAX, false, false, false},
    {"CAR_AND_WHEELS_BLOCKS_AT_START", 0, 1, false, false, false},
    {"CAR_AND_WHEELS_COUNT_LOOKS", 0, 1, false, false, false},
    {"CAR_AND_WHEELS_FIRST_CALLS_LOOKED_AT", first_calls_looked_at, LONG_MAX, true, false, false},
    {"CAR_AND_WHEELS_DRAWING", 0, 0, false, true, true},
    {"CAR_AND_WHEELS_DRAWING_STEPS", default_most_steps, most_drawn_steps, true, false, true},
    {"CAR_AND_WHEELS_LINE_STEPS", 1, 1, false, false, true},
}};

constexpr const SettingRow& row_of(Setting setting) noexcept {
  return settings_table[static_cast<std::size_t>(setting)];
}

// What the settings hold, each once read.
class Settings {
public:
  long number(Setting setting) const noexcept { return at(setting).number; }
  // A file's name, or null where none is set.
  const char* text(Setting setting) const noexcept { return at(setting).text; }

private:
  friend Settings read_settings(bool traced) noexcept;
  struct Value {
    long number;
    const char* text;
  };
  const Value& at(Setting setting) const noexcept {
    return values_[static_cast<std::size_t>(setting)];
  }
  std::array<Value, setting_count> values_{};
};

// Reads every setting from the environment, or, where not `traced`, those
// the quiet heap reads, and says a line for each left out.
Settings read_settings(bool traced) noexcept;

}  // namespace checking_allocator

#endif
