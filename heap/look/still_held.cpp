/*
 * Walks the blocks live at exit from the oldest to the newest and asks what holds each one. A
 * block that nothing holds, or that the program's storage holds, gets its line as the walk meets
 * it; those the system holds are only added up, so their one line comes last.
 */
#include "still_held.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "blocks.hpp"
#include "drawing/drawing_names.hpp"
#include "losses.hpp"
#include "reach.hpp"
#include "report.hpp"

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
  // The two lowest bits tell the kind of storage and the rest is the word's address: 0x5012 means
  // mapped memory, at 0x5010.
  const std::uintptr_t origin = origin_of(number);
  const char* storage = (origin & 2) != 0   ? "memory the program mapped"
                        : (origin & 1) != 0 ? "thread-local storage"
                                            : "static storage";
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address of the word, kept as a number
  const auto* word = reinterpret_cast<const void*>(origin & ~std::uintptr_t{3});
  // Memory the program mapped has no variable's name.
  const char* name = (origin & 2) != 0 ? "" : variable_at(word);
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
        say(line_of("heap: #%u was never released, %s of %zu %s%s\n", n, new_of(left.form),
                    left.size, bytes_of(left.size), when_lost(n)));
        break;
    }
  }
  if (systems_count > 0) {
    std::array<char, 32> count{};
    // Copied out, since the call for the bytes below overwrites the shared buffer.
    static_cast<void>(std::snprintf(count.data(), count.size(), "%s", with_commas(systems_count)));
    say(line_of("heap: %s %s of %s %s %s still held by the standard library\n", count.data(),
                systems_count == 1 ? "block" : "blocks", with_commas(systems_bytes),
                bytes_of(systems_bytes), systems_count == 1 ? "is" : "are"));
  }
}

}  // namespace checking_allocator
