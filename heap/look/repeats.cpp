#include "repeats.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "report.hpp"
#include "system/mapped.hpp"

namespace checking_allocator {

namespace {

// The longest turn of a loop that the first loss of a run is matched with.
constexpr std::size_t most_calls_in_a_turn = 16;

// The calls made last, the oldest first, in a ring.
struct Recent {
  std::array<CallMade, most_calls_in_a_turn> calls;
  std::size_t next;   // where the next call goes
  std::size_t count;  // up to most_calls_in_a_turn
};

struct Run {
  std::array<char, 576> when;
  std::uint32_t loss;
  Form form;
  std::size_t size;
  std::uint32_t losses;  // the losses found that it stands for
  std::uint32_t blocks;
  std::uint32_t lowest;
  std::uint32_t highest;
  // The calls made before its first loss, the oldest first. While it has one
  // loss, its turn may be the last k of them, for any k whose bit is set in
  // `turns`: as long as the calls since have been those k, in order. Its
  // second loss fixes the turn at the calls made between the two.
  std::array<CallMade, most_calls_in_a_turn> before;
  std::size_t before_count;
  std::uint32_t turns;
  std::array<CallMade, most_calls_in_a_turn> turn;
  std::size_t turn_length;
  std::size_t since;  // calls since its last loss
};

// Out of static storage, which the traced heap reads for pointers.
Mapped<Recent> recent;
Mapped<Run> run;
Mapped<char> first_line;  // the run's first loss, as said alone
bool holding = false;

bool same(const CallMade& a, const CallMade& b) noexcept {
  return a.kind == b.kind && a.form == b.form &&
         (a.kind != CallMade::Kind::New || a.size == b.size) && a.place == b.place;
}

void remember(const CallMade& call) noexcept {
  if (!recent.reserve(1)) {
    return;
  }
  Recent& r = recent[0];
  r.calls[r.next] = call;
  r.next = (r.next + 1) % r.calls.size();
  r.count = std::min(r.count + 1, r.calls.size());
}

// The turn lengths up to `count` calls, and none.
std::uint32_t every_turn_up_to(std::size_t count) noexcept {
  return (std::uint32_t{1} << (count + 1)) - 1;
}

void hold(const FoundLoss& found) noexcept {
  first_line.clear();
  for (const char* c = found.line; *c != '\0'; ++c) {
    if (!first_line.push(*c)) {
      say(found.line);
      return;
    }
  }
  if (!first_line.push('\0') || !run.reserve(1) || !recent.reserve(1)) {
    say(found.line);
    return;
  }
  Run& r = run[0];
  static_cast<void>(std::snprintf(r.when.data(), r.when.size(), "%s", found.when));
  r.loss = found.loss;
  r.form = found.form;
  r.size = found.size;
  r.losses = 1;
  r.blocks = found.count;
  r.lowest = found.lowest;
  r.highest = found.highest;
  const Recent& calls = recent[0];
  r.before_count = calls.count;
  for (std::size_t i = 0; i < calls.count; ++i) {
    const std::size_t oldest = (calls.next + calls.calls.size() - calls.count) % calls.calls.size();
    r.before[i] = calls.calls[(oldest + i) % calls.calls.size()];
  }
  r.turns = every_turn_up_to(r.before_count);
  r.turn_length = 0;
  r.since = 0;
  holding = true;
  hold_lines_with(say_held_losses);
}

}  // namespace

void count_call(const CallMade& call) noexcept {
  if (holding) {
    Run& r = run[0];
    if (r.losses == 1) {
      // A turn of k calls goes on where this call is the one k calls before
      // the first loss, `since` calls on.
      std::uint32_t still = 0;
      for (std::size_t k = r.since + 1; k <= r.before_count; ++k) {
        if ((r.turns & (std::uint32_t{1} << k)) != 0 &&
            same(call, r.before[r.before_count - k + r.since])) {
          still |= std::uint32_t{1} << k;
        }
      }
      r.turns = still;
      if (still == 0) {
        say_held_losses();
      }
    } else if (r.since >= r.turn_length || !same(call, r.turn[r.since])) {
      say_held_losses();
    }
    ++r.since;
  }
  remember(call);
}

std::uint32_t loss_joined(const char* when, Form form, std::size_t size) noexcept {
  if (!holding) {
    return 0;
  }
  const Run& r = run[0];
  if (r.form != form || r.size != size || std::strcmp(r.when.data(), when) != 0) {
    return 0;
  }
  const bool in_turn =
      r.losses == 1 ? r.since <= r.before_count && (r.turns & (std::uint32_t{1} << r.since)) != 0
                    : r.since == r.turn_length;
  return in_turn ? r.loss : 0;
}

void hold_loss(const FoundLoss& found) noexcept {
  if (holding && found.loss == run[0].loss) {
    Run& r = run[0];
    if (r.losses == 1) {
      r.turn_length = r.since;
      std::copy(r.before.begin() + static_cast<std::ptrdiff_t>(r.before_count - r.since),
                r.before.begin() + static_cast<std::ptrdiff_t>(r.before_count), r.turn.begin());
    }
    ++r.losses;
    r.blocks += found.count;
    r.lowest = std::min(r.lowest, found.lowest);
    r.highest = std::max(r.highest, found.highest);
    r.since = 0;
    return;
  }
  say_held_losses();
  // A loss named by a release names the block released, which no other turn
  // releases: it never repeats.
  if (found.alike && std::strstr(found.when, " of #") == nullptr) {
    hold(found);
  } else {
    say(found.line);
  }
}

void say_held_losses() noexcept {
  if (!holding) {
    return;
  }
  holding = false;
  const Run& r = run[0];
  if (r.losses == 1) {
    say(first_line.data());
    return;
  }
  // Not line_of(), whose line the one said next may be waiting in.
  std::array<char, 800> line{};
  static_cast<void>(std::snprintf(line.data(), line.size(),
                                  "heap: %s were lost %s, %s of %zu %s each\n",
                                  blocks_of_a_run(r.lowest, r.highest, r.blocks), r.when.data(),
                                  new_of(r.form), r.size, bytes_of(r.size)));
  say(line.data());
}

const char* blocks_of_a_run(std::uint32_t lowest, std::uint32_t highest,
                            std::uint32_t count) noexcept {
  static std::array<char, 64> text{};
  if (highest - lowest + 1 == count) {
    static_cast<void>(
        std::snprintf(text.data(), text.size(), "#%u to #%u (%u blocks)", lowest, highest, count));
  } else {
    static_cast<void>(std::snprintf(text.data(), text.size(), "#%u and %u more (%u blocks)", lowest,
                                    count - 1, count));
  }
  return text.data();
}

}  // namespace checking_allocator
