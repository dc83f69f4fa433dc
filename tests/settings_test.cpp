// The heap's settings as heap/README.md shows them to the learner and as the
// heap reads them: the same names, in the same order, with the same defaults
// and bounds.
#include <climits>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings.hpp"

namespace {

struct ShownRow {
  std::string name;
  std::string default_value;
  std::string most;
};

std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  std::size_t start = 1;  // past the leading '|'
  for (std::size_t bar = row.find('|', start); bar != std::string::npos;
       bar = row.find('|', start)) {
    std::string cell = row.substr(start, bar - start);
    const std::size_t first = cell.find_first_not_of(' ');
    const std::size_t last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    start = bar + 1;
  }
  return cells;
}

// The rows of the table under "## Its settings".
std::vector<ShownRow> rows_shown() {
  std::ifstream readme(std::string(PROJECT_ROOT) + "/heap/README.md");
  std::vector<ShownRow> rows;
  bool in_section = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) {
      in_section = line == "## Its settings";
    } else if (in_section && line.rfind("| `CAR_AND_WHEELS_", 0) == 0) {
      const std::vector<std::string> cells = cells_of(line);
      const std::string& variable = cells.at(0);  // `NAME=value`
      rows.push_back({variable.substr(1, variable.find('=') - 1), cells.at(1), cells.at(2)});
    }
  }
  return rows;
}

// As the README writes a number: with a comma between thousands.
std::string shown(long n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) {
    digits.insert(at - 3, ",");
  }
  return digits;
}

TEST(SettingsTest, AreShownInTheReadmeAsTheHeapReadsThem) {
  const std::vector<ShownRow> rows = rows_shown();

  ASSERT_EQ(checking_allocator::setting_count, rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const checking_allocator::SettingRow& row = checking_allocator::settings_table.at(i);
    EXPECT_EQ(row.name, rows[i].name);
    EXPECT_EQ(row.file_name ? "none" : shown(row.default_value), rows[i].default_value) << row.name;
    EXPECT_EQ(row.file_name || row.most == LONG_MAX ? "—" : shown(row.most), rows[i].most)
        << row.name;
  }
}

}  // namespace
