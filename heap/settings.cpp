#include "settings.hpp"

#include <cerrno>
#include <cstdlib>

#include "report.hpp"

namespace checking_allocator {

namespace {

// The number `text` holds for `row`, or its default where it holds none: a
// setting that is not one is left out, with a line that says so.
long number_of(const SettingRow& row, const char* text) noexcept {
  if (text == nullptr || *text == '\0') {
    return row.default_value;
  }
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') {
    say_at_start(line_of("heap: %s is not a number: %s\n", row.name, text));
    return row.default_value;
  }
  if (errno == ERANGE || n < 0 || n > row.most) {
    say_at_start(line_of("heap: %s is out of range: %s\n", row.name, text));
    return row.default_value;
  }
  return n == 0 && row.zero_is_default ? row.default_value : n;
}

}  // namespace

Settings read_settings(bool traced) noexcept {
  Settings read;
  for (std::size_t i = 0; i < setting_count; ++i) {
    const SettingRow& row = settings_table[i];
    if (row.traced_only && !traced) {
      read.values_[i].number = row.default_value;
      continue;
    }
    const char* text = std::getenv(row.name);
    if (row.file_name) {
      read.values_[i].text = text == nullptr || *text == '\0' ? nullptr : text;
    } else {
      read.values_[i].number = number_of(row, text);
    }
  }
  return read;
}

}  // namespace checking_allocator
