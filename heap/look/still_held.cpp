#include "still_held.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "debug_info/names.hpp"
#include "guard/blocks.hpp"
#include "losses.hpp"
#include "reach.hpp"
#include "repeats.hpp"
#include "report.hpp"
#include "system/mapped.hpp"

namespace checking_allocator {

namespace {

// "11,465": thousands apart, as a learner reads them.
const char* with_commas(std::size_t number) noexcept {
  // One buffer serves every call, so a result lasts only until the next call. The longest 64-bit
  // number, 20 digits and 6 commas, fits.
  static std::array<char, 32> text{};
  std::array<char, 32> digits{};
  const int count = std::snprintf(digits.data(), digits.size(), "%zu", number);
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    // A comma goes in where a multiple of three digits is still to come: for 11465, count is 5 and
    // i = 2 leaves 3, which gives 11,465.
    if (i > 0 && (count - i) % 3 == 0) {
      text[at++] = ',';
    }
    text[at++] = digits[static_cast<std::size_t>(i)];
  }
  text[at] = '\0';
  return text.data();
}

void say_still_held(std::uint32_t number) noexcept {
  const Block& held = block(number);
  const std::uintptr_t origin = origin_of(number);
  const char* storage = (origin & 2) != 0   ? "memory the program mapped"
                        : (origin & 1) != 0 ? "thread-local storage"
                                            : "static storage";
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address of the word, kept as a number
  const auto* word = reinterpret_cast<const void*>(origin & ~std::uintptr_t{3});
  // Memory the program mapped has no variable's name.
  const char* name = (origin & 2) != 0 ? "" : variable_name_at(word);
  std::array<char, 320> holder{};
  if (name[0] == '\0') {
    static_cast<void>(std::snprintf(holder.data(), holder.size(), "%s", storage));
  } else {
    static_cast<void>(std::snprintf(holder.data(), holder.size(), "%s (%s)", name, storage));
  }
  std::array<char, 400> line{};
  static_cast<void>(std::snprintf(
      line.data(), line.size(), "heap: #%u is still held at exit by %s, %s of %zu %s\n", number,
      holder.data(), new_of(held.form), held.size, bytes_of(held.size)));
  say(line.data());
}

// Whether the blocks that share each repeated loss have had their line.
Mapped<bool> said_runs;

// One line, where the first block of it is, for the blocks never released
// whose loss a loop repeated, all lost at once: "heap: #2 to #5 (4 blocks)
// were never released, new of 28 bytes each; they were lost at the line in
// main() at loop.cpp:4". A run left with one such block is said as any.
void say_never_released(std::uint32_t number) noexcept {
  const Block& left = block(number);
  const std::uint32_t loss = repeated_loss_of(number);
  std::uint32_t count = 0;
  std::uint32_t highest = number;
  if (loss != 0 && said_runs.reserve(loss + 1)) {
    if (said_runs[loss]) {
      return;
    }
    said_runs[loss] = true;
    for (std::uint32_t n = number; n != 0; n = block(n).newer) {
      if (repeated_loss_of(n) == loss && what_holds_at_exit(n) == HeldAtExit::Not) {
        ++count;
        highest = n;
      }
    }
  }
  if (count < 2) {
    say(line_of("heap: #%u was never released, %s of %zu %s%s\n", number, new_of(left.form),
                left.size, bytes_of(left.size), when_lost(number)));
    return;
  }
  // "; it was lost ...", as the loss itself says it.
  const char* when = when_lost(number) + std::strlen("; it was lost ");
  say(line_of("heap: %s were never released, %s of %zu %s each; they were lost %s\n",
              blocks_of_a_run(number, highest, count), new_of(left.form), left.size,
              bytes_of(left.size), when));
}

}  // namespace

void say_what_is_left(std::uint32_t oldest) noexcept {
  std::size_t systems_count = 0;
  std::size_t systems_bytes = 0;
  for (std::uint32_t n = oldest; n != 0; n = block(n).newer) {
    const Block& left = block(n);
    switch (what_holds_at_exit(n)) {
      case HeldAtExit::ByTheSystem:
        ++systems_count;
        systems_bytes += left.size;
        break;
      case HeldAtExit::ByTheProgram:
        say_still_held(n);
        break;
      case HeldAtExit::Not:
        say_never_released(n);
        break;
    }
  }
  if (systems_count > 0) {
    std::array<char, 32> count{};
    static_cast<void>(std::snprintf(count.data(), count.size(), "%s", with_commas(systems_count)));
    say(line_of("heap: %s %s of %s %s %s still held by the standard library\n", count.data(),
                systems_count == 1 ? "block" : "blocks", with_commas(systems_bytes),
                bytes_of(systems_bytes), systems_count == 1 ? "is" : "are"));
  }
}

}  // namespace checking_allocator
