#include "losses.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "debug_info/code_location.hpp"
#include "holders.hpp"
#include "reach.hpp"
#include "repeats.hpp"
#include "report.hpp"
#include "roots.hpp"
#include "system/mapped.hpp"
#include "thread_stacks.hpp"

namespace checking_allocator {

namespace {

// When a block was lost, as the rest of a sentence: "before the delete of #1
// in main() at main.cpp:14", or between two calls. Room for two of the
// longest descriptions of a call.
struct Loss {
  std::array<char, 576> when;
};

// A call that was looked at, to be named later as where a window begins.
struct Call {
  std::array<char, 64> what;
  std::array<void*, 64> returns;
  int count;
};

Mapped<Root> roots;
Mapped<Root> programs_roots;  // at exit
Mapped<HeldAtExit> held_at_exit;
Mapped<Loss> losses;
Mapped<bool> repeated;       // by loss: by a loop, and said in one line with its repeats
Mapped<char> text;           // the line being written
Mapped<Call> last_looked;    // one, kept out of static storage
bool looked_before = false;  // whether last_looked holds a call
bool skipped_since = false;  // whether a call went without a look since it

long calls = 0;
long looks = 0;
long every_call_up_to = first_calls_looked_at;
bool counting_looks = false;
std::int64_t look_started = 0;  // in nanoseconds
std::int64_t next_look = 0;     // past this many blocks, not before then

std::int64_t now() noexcept {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return std::int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

bool with_others = false;  // whether other threads ran during this look

// A block found unreachable where the look could not read everything that
// may hold it: while other threads ran, whose registers it cannot read, or at
// a line step right after a call, where the registers that the call may have
// left its result in do not count. suspected_at[n] counts from 1 in
// `suspicions`, which says when it was lost should a look that reads
// everything still find it unreachable.
struct Suspicion {
  Loss loss;
  // Made at a line step: one still open at exit was lost at exit, as nothing
  // after that step ever confirmed it.
  bool at_a_line;
};
Mapped<std::uint32_t> suspected_at;
Mapped<Suspicion> suspicions;
std::size_t suspected = 0;

std::uint32_t suspicion_of(std::uint32_t number) noexcept {
  return number < suspected_at.capacity() ? suspected_at[number] : 0;
}

void clear_suspicion(std::uint32_t number) noexcept {
  if (suspicion_of(number) != 0) {
    suspected_at[number] = 0;
    --suspected;
  }
}

// For each block, the line named by the line step since which only dead
// places held it (reach_at_a_line() in reach.hpp), or 0: while it is, the
// line before the first such step lost it, whenever a look finds it lost.
Mapped<std::uintptr_t> dead_since;

std::uintptr_t dead_line_of(std::uint32_t number) noexcept {
  return number < dead_since.capacity() ? dead_since[number] : 0;
}

// The release between its look and its end.
struct Release {
  std::uint32_t number;
  Form form;
  std::uint32_t before;  // the mark of the search as it began
  std::uint32_t after;   // and as if it were done
};
Release pending{0, Form::Single, 0, 0};
std::uint32_t taken_back = 0;  // a block that an earlier line called lost, being released

void append(const char* piece) noexcept {
  for (const char* c = piece; *c != '\0'; ++c) {
    static_cast<void>(text.push(*c));
  }
}

// The threads of this process as /proc/self/stat counts them, read without
// allocating; 0 where unknown.
long threads_in_stat() noexcept {
  const int file = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    return 0;
  }
  std::array<char, 1024> stat{};
  const ssize_t got = read(file, stat.data(), stat.size() - 1);
  close(file);
  if (got <= 0) {
    return 0;
  }
  // The name, in parentheses, may hold anything; the fields after it do not.
  const char* field = std::strrchr(stat.data(), ')');
  // num_threads is the 20th field, and the name the 2nd.
  for (int n = 2; field != nullptr && n < 20; ++n) {
    field = std::strchr(field + 1, ' ');
  }
  return field == nullptr ? 0 : std::strtol(field + 1, nullptr, 10);
}

// A directory has two links, and one more for each directory in it; the
// system's /proc/self/task holds one for each thread. So a stat() of it counts
// the threads, at a fifth of the cost of reading /proc/self/stat, where the
// two counts agree as the heap starts.
bool task_links_count_threads = false;

long threads_in_task_links() noexcept {
  struct stat task {};
  return stat("/proc/self/task", &task) == 0 ? static_cast<long>(task.st_nlink) - 2 : 0;
}

// The threads of this process; 0 where unknown.
long threads_running() noexcept {
  if (threads_started_and_running()) {
    return 2;  // or more; the system need not be asked
  }
  const long linked = task_links_count_threads ? threads_in_task_links() : 0;
  return linked >= 1 ? linked : threads_in_stat();
}

// The first calls are each looked at, the same ones in every run. Past them,
// or past the bound of live blocks, a look may cost more than a call is
// worth, and the heap looks as often as keeps what it spends looking within
// its share of the time.
bool every_call(std::size_t live) noexcept {
  return calls <= every_call_up_to && live <= most_live_looked_at_every_call;
}

bool due(std::size_t live) noexcept { return every_call(live) || now() >= next_look; }

void finish_look() noexcept {
  const std::int64_t end = now();
  next_look = end + (end - look_started) * waits_per_look;
}

// While other threads run, a look from the main thread reads their stacks
// too, but not their registers: what it finds unreachable is only suspected.
// A look from another thread does not know where the main thread's stack is
// in use, and is not made.
bool may_look() noexcept {
  const long threads = threads_running();
  with_others = threads > 1;
  return threads == 1 || (threads > 1 && getpid() == gettid());
}

// The call, as in "delete of #1 in main() at main.cpp:14", from its location
// in the code.
void describe_call(std::array<char, 256>& call, const char* what, const char* location) noexcept {
  // The location starts ", in": the comma is left out here.
  if (location[0] == ',') {
    ++location;
  }
  static_cast<void>(std::snprintf(call.data(), call.size(), "%s%s", what, location));
}

// When what a look finds unreachable was lost: before the call, or since the
// last call looked at where calls went without a look in between.
void describe_when(std::array<char, 576>& when, const char* what, bool at_exit) noexcept {
  std::array<char, 256> earlier{};
  if (looked_before && skipped_since) {
    const Call& call = last_looked[0];
    describe_call(earlier, call.what.data(),
                  code_location_of_calls(call.returns.data(), call.count));
  }
  std::array<char, 256> this_call{};
  if (!at_exit) {
    describe_call(this_call, what, code_location(nullptr));
  }
  const bool window = earlier[0] != '\0';
  if (at_exit && window) {
    static_cast<void>(
        std::snprintf(when.data(), when.size(), "between the %s and exit", earlier.data()));
  } else if (at_exit) {
    static_cast<void>(std::snprintf(when.data(), when.size(), "at exit"));
  } else if (window) {
    static_cast<void>(std::snprintf(when.data(), when.size(), "between the %s and the %s",
                                    earlier.data(), this_call.data()));
  } else {
    static_cast<void>(std::snprintf(when.data(), when.size(), "before the %s", this_call.data()));
  }
}

void remember_the_call(const char* what) noexcept {
  if (!last_looked.reserve(1)) {
    looked_before = false;
    return;
  }
  Call& call = last_looked[0];
  static_cast<void>(std::snprintf(call.what.data(), call.what.size(), "%s", what));
  call.count = calls_of_the_last_look(call.returns.data(), static_cast<int>(call.returns.size()));
  looked_before = true;
  skipped_since = false;
}

// ", new of 1 byte each", after the blocks named.
void append_sizes(std::size_t count, const Block& first, bool alike, std::size_t bytes) noexcept {
  if (count == 1) {
    append(line_of(", %s of %zu %s", new_of(first.form), first.size, bytes_of(first.size)));
  } else if (alike) {
    append(line_of(", %s of %zu %s each", new_of(first.form), first.size, bytes_of(first.size)));
  } else {
    append(line_of(", %zu %s in all", bytes, bytes_of(bytes)));
  }
}

// The number of a new loss, lost `when`, or that of the loss held back that
// a loop's repeat of it joins (repeats.hpp); 0 where none can be recorded.
std::uint32_t loss_for(const std::array<char, 576>& when, const Block& first, bool alike) noexcept {
  const std::uint32_t joined = alike ? loss_joined(when.data(), first.form, first.size) : 0;
  if (joined != 0) {
    if (repeated.reserve(joined + 1)) {
      repeated[joined] = true;
    }
    return joined;
  }
  return losses.push(Loss{when}) ? static_cast<std::uint32_t>(losses.size()) : 0;
}

// Says one line for the live blocks that `lost_here` picks, lost `when`, and
// records them as lost; a line that a loop repeats is held back to be said
// once with its repeats (repeats.hpp).
template <typename Picks>
void say_lost(const Picks& lost_here, const std::array<char, 576>& when) noexcept {
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::uint32_t first = 0;
  bool alike = true;
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    if (lost_here(n)) {
      const Block& found = block(n);
      if (first == 0) {
        first = n;
      }
      alike = alike && found.size == block(first).size && found.form == block(first).form;
      ++count;
      bytes += found.size;
    }
  }
  const std::uint32_t loss = count == 0 ? 0 : loss_for(when, block(first), alike);
  if (loss == 0) {
    return;
  }
  std::uint32_t last = first;
  text.clear();
  append("heap: ");
  std::size_t named = 0;
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    if (lost_here(n)) {
      ++named;
      append(named == 1 ? "" : named == count ? " and " : ", ");
      append(line_of("#%u", n));
      last = n;
      find_lost(n, loss);
      clear_suspicion(n);
    }
  }
  append(count == 1 ? " was lost " : " were lost ");
  append(losses[loss - 1].when.data());
  append_sizes(count, block(first), alike, bytes);
  append("\n");
  if (text.push('\0')) {
    hold_loss({text.data(), losses[loss - 1].when.data(), loss, block(first).form,
               block(first).size, alike, static_cast<std::uint32_t>(count), first, last});
  }
}

constexpr const char* line_with_no_place =
    "at a line of the program's own code (no line: built without the debug information the heap "
    "reads)";

// "at the line in main() at list.cpp:24", for a loss named by a line. A line
// with no place, as clang++ builds without -gdwarf-aranges, is said to be one.
void describe_line(std::array<char, 576>& when, const void* line) noexcept {
  // The location starts ", in": the comma is left out here.
  const char* location = line_location(line);
  const bool placed = location[0] == ',';
  static_cast<void>(std::snprintf(when.data(), when.size(), "%s%s",
                                  placed ? "at the line" : line_with_no_place,
                                  placed ? location + 1 : ""));
}

// As say_lost(), but a block that only dead places held since a line step
// is named by the line before it, in a line of its own for each such line.
template <typename Picks>
void say_lost_where_it_went(const Picks& picks, const std::array<char, 576>& when) noexcept {
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    const std::uintptr_t line = dead_line_of(n);
    if (line != 0 && picks(n)) {
      std::array<char, 576> at_the_line{};
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the address of an instruction
      describe_line(at_the_line, reinterpret_cast<const void*>(line));
      say_lost([&picks, line](std::uint32_t m) { return dead_line_of(m) == line && picks(m); },
               at_the_line);
    }
  }
  say_lost([&picks](std::uint32_t m) { return dead_line_of(m) == 0 && picks(m); }, when);
}

// Whether the search of `mark` reached any block of `suspicion`.
bool reached_any_of(std::uint32_t suspicion, std::uint32_t mark) noexcept {
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    if (suspicion_of(n) == suspicion && reached(n, mark)) {
      return true;
    }
  }
  return false;
}

// Says, for each window or line that a suspicion was made at, the suspected
// blocks that the search of `mark` still did not reach, with one thread left.
// With `clear`, the search read everything that may hold a block, and what it
// reached was held all along. Without it, what it reached may be held or not,
// and a suspicion any of whose blocks it reached waits whole, so that the
// blocks lost at one line are said in one line.
void confirm_suspicions(std::uint32_t mark, bool clear = true) noexcept {
  std::uint32_t waiting = 0;  // the last suspicion found to wait, asked of once
  for (std::uint32_t n = oldest_live(); n != 0 && suspected > 0; n = block(n).newer) {
    const std::uint32_t suspicion = suspicion_of(n);
    if (suspicion == 0 || reached(n, mark) || suspicion == waiting) {
      continue;
    }
    if (!clear && reached_any_of(suspicion, mark)) {
      waiting = suspicion;
    } else {
      say_lost_where_it_went(
          [mark, suspicion](std::uint32_t m) {
            return suspicion_of(m) == suspicion && !reached(m, mark);
          },
          suspicions[suspicion - 1].loss.when);
    }
  }
  // Whatever was reached again was held all along.
  for (std::uint32_t n = oldest_live(); clear && n != 0 && suspected > 0; n = block(n).newer) {
    clear_suspicion(n);
  }
}

// What a search reached is no longer suspected.
void clear_what_was_reached(std::uint32_t mark) noexcept {
  for (std::uint32_t n = oldest_live(); n != 0 && suspected > 0; n = block(n).newer) {
    if (reached(n, mark)) {
      clear_suspicion(n);
    }
  }
}

// The blocks that the search of `mark` did not reach, nor an earlier call
// found lost or suspected; with a second mark, only those that the first
// reached and the second did not, lost by the call `what`. Said in one line,
// or suspected while other threads run or where the look was not `whole`.
// With `line`, an instruction of the program's own, the loss is named by that
// line instead of a call.
void say_losses(const char* what_in_a_line, std::uint32_t mark, std::uint32_t after = 0,
                const void* line = nullptr, bool whole = true) noexcept {
  std::array<char, 64> what_text{};
  static_cast<void>(std::snprintf(what_text.data(), what_text.size(), "%s",
                                  what_in_a_line == nullptr ? "" : what_in_a_line));
  const char* what = what_text.data();
  const auto lost_here = [mark, after](std::uint32_t n) {
    return loss_of(n) == 0 && suspicion_of(n) == 0 &&
           (after == 0 ? !reached(n, mark) : reached(n, mark) && !reached(n, after));
  };
  bool any = false;
  for (std::uint32_t n = oldest_live(); n != 0 && !any; n = block(n).newer) {
    any = lost_here(n);
  }
  if (!any) {
    return;
  }
  // Where in the code it was is looked up only now: that costs far more than
  // a look.
  std::array<char, 576> when{};
  if (line != nullptr) {
    describe_line(when, line);
  } else if (after == 0) {
    describe_when(when, what, false);
  } else {
    std::array<char, 256> call{};
    describe_call(call, what, code_location(nullptr));
    static_cast<void>(std::snprintf(when.data(), when.size(), "by the %s", call.data()));
  }
  if (!with_others && whole) {
    say_lost_where_it_went(lost_here, when);
    return;
  }
  if (!suspicions.push(Suspicion{Loss{when}, !with_others}) ||
      !suspected_at.reserve(blocks_made() + 1)) {
    return;
  }
  const auto suspicion = static_cast<std::uint32_t>(suspicions.size());
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    if (lost_here(n)) {
      suspected_at[n] = suspicion;
      ++suspected;
    }
  }
}

// The call just looked at, or not, as a loop's turns repeat it.
void note_the_call(CallMade::Kind kind, Form form, std::size_t size, bool with_a_look) noexcept {
  CallMade call{kind, form, size, {}};
  if (with_a_look) {
    static_cast<void>(
        calls_of_the_last_look(call.place.data(), static_cast<int>(call.place.size())));
  }
  count_call(call);
}

// Looks as a call begins, where one is due; returns the mark of the search,
// or 0 for no look. finish_look() ends what a look returns.
std::uint32_t look(std::uint32_t seed, const char* what_in_a_line, std::size_t live) noexcept {
  // The line it came in is written over by the next line formatted.
  std::array<char, 64> what{};
  static_cast<void>(std::snprintf(what.data(), what.size(), "%s", what_in_a_line));
  pending.number = 0;
  ++calls;
  if (!due(live)) {
    skipped_since = true;
    no_look();
    return 0;
  }
  // Finding the roots is part of the look's cost.
  look_started = now();
  if (!may_look() || !find_roots(roots, false) || !add_other_threads(roots)) {
    skipped_since = true;
    no_look();
    finish_look();
    return 0;
  }
  const std::uint32_t mark = reach(roots.data(), roots.size(), seed, 0, true);
  if (mark == 0) {
    skipped_since = true;
    finish_look();
    return 0;
  }
  ++looks;
  if (with_others) {
    clear_what_was_reached(mark);
  } else {
    confirm_suspicions(mark);
  }
  say_losses(what.data(), mark);
  remember_the_call(what.data());
  return mark;
}

}  // namespace

void prepare_looking(bool count_looks, long first_calls) noexcept {
  prepare_roots();
  every_call_up_to = first_calls;
  const long linked = threads_in_task_links();
  task_links_count_threads = linked >= 1 && linked == threads_in_stat();
  counting_looks = count_looks;
}

void look_at_new(std::size_t size, Form form, std::size_t live) noexcept {
  const bool made = look(0, line_of("%s of %zu %s", new_of(form), size, bytes_of(size)), live) != 0;
  if (made) {
    finish_look();
  }
  note_the_call(CallMade::Kind::New, form, size, made);
}

void look_at_delete(std::uint32_t number, Form form, std::size_t live) noexcept {
  taken_back = lost(number) ? number : 0;
  clear_suspicion(number);
  // The block being released is held by the call's own argument.
  const std::uint32_t before = look(number, line_of("%s of #%u", delete_of(form), number), live);
  if (before != 0) {
    const std::uint32_t after =
        holds_another(number) ? reach(roots.data(), roots.size(), 0, number, false) : 0;
    if (after != 0) {
      pending = {number, form, before, after};
    }
    finish_look();
  }
  note_the_call(CallMade::Kind::Delete, form, 0, before != 0);
}

void say_what_the_release_lost() noexcept {
  if (taken_back != 0) {
    say(
        line_of("heap: #%u, which an earlier line called lost, is released: a pointer to it was"
                " where the heap cannot look\n",
                taken_back));
    taken_back = 0;
  }
  if (pending.number != 0) {
    say_losses(line_of("%s of #%u", delete_of(pending.form), pending.number), pending.before,
               pending.after);
    pending.number = 0;
  }
}

void look_at_null_delete(Form form, std::size_t live) noexcept {
  const bool made = look(0, line_of("%s of a null pointer", delete_of(form)), live) != 0;
  if (made) {
    finish_look();
  }
  note_the_call(CallMade::Kind::NullDelete, form, 0, made);
}

bool look_is_due(std::size_t live) noexcept { return due(live); }

bool looks_at_every_call(std::size_t live) noexcept { return every_call(live); }

namespace {

// Which blocks only dead words held at this line step, since the line before
// it; one held for sure is held; one that words the program may still use
// hold stays as it was.
void note_dead_places(std::uint32_t mark, const void* line) noexcept {
  if (!dead_since.reserve(std::size_t{blocks_made()} + 1)) {
    return;
  }
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    const Reached how = how_reached(n, mark);
    if (how == Reached::OnlyFromDeadWords && dead_since[n] == 0) {
      dead_since[n] = reinterpret_cast<std::uintptr_t>(line);
    } else if (how == Reached::Surely) {
      dead_since[n] = 0;
    }
  }
}

}  // namespace

void forget_dead_places() noexcept {
  for (std::size_t n = 0; n < dead_since.capacity(); ++n) {
    dead_since[n] = 0;
  }
}

void look_at_line(const Root* line_roots, std::size_t count, std::size_t unsure, const void* line,
                  std::size_t live, const DeadPlace* dead, std::size_t dead_count) noexcept {
  if (!due(live) || !may_look()) {
    return;
  }
  look_started = now();
  const bool whole = unsure == 0;
  // Recorded apart, if at all: the holds of the last call stay the drawing's steps'.
  const std::uint32_t mark = reach_at_a_line(line_roots, count - unsure, dead, dead_count);
  if (mark != 0 && !with_others) {
    note_dead_places(mark, line);
  }
  if (mark != 0) {
    if (whole && !with_others) {
      confirm_suspicions(mark);
    } else {
      clear_what_was_reached(mark);
    }
    say_losses(nullptr, mark, 0, line, whole);
  }
  // A suspected block that not even the registers left out hold is held by
  // nothing: lost for certain. One they may hold stays suspected.
  if (mark != 0 && !whole && !with_others && suspected > 0) {
    const std::uint32_t with_them = reach(line_roots, count, 0, 0, false);
    if (with_them != 0) {
      confirm_suspicions(with_them, false);
    }
  }
  finish_look();
}

namespace {

// The loss of a block found lost at exit that only dead places held since a
// line step: the same as that of an earlier block lost at exit since the same
// step, or a new one at its line; `at_exit` where none can be recorded.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a block and a loss
std::uint32_t loss_at_its_line(std::uint32_t number, std::uint32_t at_exit) noexcept {
  const std::uintptr_t line = dead_line_of(number);
  for (std::uint32_t n = oldest_live(); n != number; n = block(n).newer) {
    if (dead_line_of(n) == line && loss_of(n) > at_exit) {
      return loss_of(n);
    }
  }
  std::array<char, 576> when{};
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address of an instruction
  describe_line(when, reinterpret_cast<const void*>(line));
  return losses.push(Loss{when}) ? static_cast<std::uint32_t>(losses.size()) : at_exit;
}

}  // namespace

void look_at_exit() noexcept {
  say_held_losses();
  pending.number = 0;
  if (counting_looks) {
    say(line_of("heap: %ld of %ld calls were looked at\n", looks, calls));
  }
  if (threads_running() != 1 || getpid() != gettid() ||
      !find_roots_at_exit(programs_roots, roots) || !held_at_exit.reserve(blocks_made() + 1)) {
    no_look();
    return;
  }
  // First what the program's own storage holds, then what anything holds.
  const std::uint32_t programs = reach_with_origins(programs_roots.data(), programs_roots.size());
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    held_at_exit[n] =
        programs != 0 && reached(n, programs) ? HeldAtExit::ByTheProgram : HeldAtExit::ByTheSystem;
  }
  const std::uint32_t mark = reach(roots.data(), roots.size(), 0, 0, true);
  if (mark == 0) {
    return;
  }
  std::array<char, 576> when{};
  describe_when(when, "", true);
  if (!losses.push(Loss{when})) {
    return;
  }
  const auto loss = static_cast<std::uint32_t>(losses.size());
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    if (!reached(n, mark)) {
      held_at_exit[n] = HeldAtExit::Not;
      // A block suspected while other threads ran was lost in that window.
      const std::uint32_t suspicion = suspicion_of(n);
      if (suspicion != 0 && loss_of(n) == 0 && !suspicions[suspicion - 1].at_a_line &&
          losses.push(suspicions[suspicion - 1].loss)) {
        find_lost(n, static_cast<std::uint32_t>(losses.size()));
      } else if (loss_of(n) == 0) {
        find_lost(n, dead_line_of(n) != 0 ? loss_at_its_line(n, loss) : loss);
      }
    }
  }
}

HeldAtExit what_holds_at_exit(std::uint32_t number) noexcept {
  return number < held_at_exit.capacity() ? held_at_exit[number] : HeldAtExit::Not;
}

std::uint32_t repeated_loss_of(std::uint32_t number) noexcept {
  const std::uint32_t loss = loss_of(number);
  return loss < repeated.capacity() && repeated[loss] ? loss : 0;
}

const char* when_lost(std::uint32_t number) noexcept {
  static std::array<char, 600> when{};
  const std::uint32_t loss = loss_of(number);
  if (loss == 0) {
    return "";
  }
  static_cast<void>(
      std::snprintf(when.data(), when.size(), "; it was lost %s", losses[loss - 1].when.data()));
  return when.data();
}

}  // namespace checking_allocator
