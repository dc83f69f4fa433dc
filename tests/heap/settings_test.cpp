// The heap's settings as heap/README.md shows them to the learner and as the
// heap reads them: the same names, in the same order, with the same defaults
// and bounds; and what the one reader makes of a value at the edges, and says.
#include <unistd.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <ostream>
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

struct ReadCase {
  checking_allocator::Setting setting;
  const char* value;
  bool traced;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  long read;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* said;  // on standard error
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << checking_allocator::row_of(c.setting).name << '=' << c.value
      << (c.traced ? " traced" : " quiet");
}

// The reader with one setting set, and what it says on standard error.
class SettingsReadTest : public testing::TestWithParam<ReadCase> {
protected:
  void SetUp() override {
    ASSERT_EQ(0, pipe(pipe_.data()));
    saved_ = dup(STDERR_FILENO);
    ASSERT_EQ(STDERR_FILENO, dup2(pipe_[1], STDERR_FILENO));
    ASSERT_EQ(0, setenv(name(), GetParam().value, 1));
  }

  void TearDown() override {
    static_cast<void>(unsetenv(name()));
    give_back_stderr();
    static_cast<void>(close(pipe_[0]));
  }

  static const char* name() { return checking_allocator::row_of(GetParam().setting).name; }

  // Once standard error is the test's own again, and the pipe has no writer
  // left, all that was written to it.
  std::string said() {
    give_back_stderr();
    std::string text;
    std::array<char, 512> buffer{};
    for (ssize_t n = 0; (n = read(pipe_[0], buffer.data(), buffer.size())) > 0;) {
      text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return text;
  }

private:
  void give_back_stderr() {
    if (saved_ >= 0) {
      static_cast<void>(dup2(saved_, STDERR_FILENO));
      static_cast<void>(close(saved_));
      static_cast<void>(close(pipe_[1]));
      saved_ = -1;
    }
  }

  std::array<int, 2> pipe_{-1, -1};
  int saved_ = -1;
};

TEST_P(SettingsReadTest, ReadsEachValueAsItsRowSaysAndSaysOneLineForOneLeftOut) {
  const checking_allocator::Settings settings =
      checking_allocator::read_settings(GetParam().traced);

  EXPECT_EQ(GetParam().read, settings.number(GetParam().setting));
  EXPECT_EQ(GetParam().said, said());
}

using checking_allocator::Setting;

INSTANTIATE_TEST_SUITE_P(
    AtTheEdges, SettingsReadTest,
    testing::Values(ReadCase{Setting::FailAllocation, "3", false, 3, ""},
                    ReadCase{Setting::FailAllocation, "", false, 0, ""},
                    ReadCase{Setting::AbortRelease, "-1", false, 0,
                             "heap: CAR_AND_WHEELS_ABORT_RELEASE is out of range: -1\n"},
                    ReadCase{Setting::BlocksAtStart, "1 ", false, 0,
                             "heap: CAR_AND_WHEELS_BLOCKS_AT_START is not a number: 1 \n"},
                    // 0 stands for the default where the row says so.
                    ReadCase{Setting::FirstCallsLookedAt, "0", false, 20000, ""},
                    ReadCase{Setting::FirstCallsLookedAt, "5", false, 5, ""},
                    ReadCase{Setting::DrawingSteps, "0", true, 10000, ""},
                    ReadCase{Setting::DrawingSteps, "1000000", true, 1000000, ""},
                    ReadCase{Setting::DrawingSteps, "1000001", true, 10000,
                             "heap: CAR_AND_WHEELS_DRAWING_STEPS is out of range: 1000001\n"},
                    ReadCase{Setting::LineSteps, "0", true, 0, ""},
                    ReadCase{Setting::LineSteps, "7", true, 1,
                             "heap: CAR_AND_WHEELS_LINE_STEPS is out of range: 7\n"},
                    // The quiet heap reads the settings of the look, which both build,
                    // but neither the drawing's nor the steps'.
                    ReadCase{Setting::CountLooks, "2", false, 0,
                             "heap: CAR_AND_WHEELS_COUNT_LOOKS is out of range: 2\n"},
                    ReadCase{Setting::LineSteps, "7", false, 1, ""},
                    ReadCase{Setting::DrawingSteps, "x", false, 10000, ""}));

TEST(SettingsTest, GivesTheDrawingItsFileOnlyInTheTracedHeap) {
  ASSERT_EQ(0, setenv("CAR_AND_WHEELS_DRAWING", "run.html", 1));
  const checking_allocator::Settings traced = checking_allocator::read_settings(true);
  const checking_allocator::Settings quiet = checking_allocator::read_settings(false);
  ASSERT_EQ(0, setenv("CAR_AND_WHEELS_DRAWING", "", 1));
  const checking_allocator::Settings empty = checking_allocator::read_settings(true);
  static_cast<void>(unsetenv("CAR_AND_WHEELS_DRAWING"));

  ASSERT_NE(nullptr, traced.text(Setting::Drawing));
  EXPECT_EQ(std::string("run.html"), traced.text(Setting::Drawing));
  EXPECT_EQ(nullptr, quiet.text(Setting::Drawing));
  EXPECT_EQ(nullptr, empty.text(Setting::Drawing));
}

}  // namespace
