#include "dead_words.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "debug_info/frame_slots.hpp"
#include "exceptions.hpp"
#include "guard/blocks.hpp"
#include "system/mapped.hpp"

// The search reads the program's stack as numbers.
// NOLINTBEGIN(performance-no-int-to-ptr)

namespace checking_allocator {

namespace {

// What each instruction's frame keeps, found once and kept in a table by its
// address; one that another takes the place of is found again when asked.
struct Known {
  std::uintptr_t address;
  bool kept;  // whether frame_kept_at() knew it
  FrameKept frame;
};
constexpr std::size_t known_size = 1024;
Mapped<Known> known;

const FrameKept* frame_kept(std::uintptr_t instruction) noexcept {
  if (!known.reserve(known_size)) {
    return nullptr;
  }
  Known& slot = known[(instruction >> 1U) % known_size];
  if (slot.address != instruction) {
    slot.address = instruction;
    slot.kept = frame_kept_at(instruction, slot.frame);
  }
  return slot.kept ? &slot.frame : nullptr;
}

constexpr std::size_t most_frame_words = 8192;
std::array<Word, most_frame_words> frame_words{};

std::uintptr_t register_value(const Slot& rule, std::uintptr_t frame_pointer,
                              std::uintptr_t stack_pointer) noexcept {
  return (rule.size == rbp_number ? frame_pointer : stack_pointer) +
         static_cast<std::uintptr_t>(rule.offset);
}

// Marks the words of `from` to `to` that lie in the frames as `as`.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the ends of one range
void mark(FrameWords& frame, std::uintptr_t from, std::uintptr_t to,
          Word as = Word::Read) noexcept {
  const std::uintptr_t end = frame.bottom + frame.count * sizeof(std::uintptr_t);
  from = std::max(from, frame.bottom) & ~(sizeof(std::uintptr_t) - 1);
  to = std::min(to, end);
  for (std::uintptr_t at = from; at < to; at += sizeof(std::uintptr_t)) {
    frame.words[(at - frame.bottom) / sizeof(std::uintptr_t)] = as;
  }
}

// A frame's words from `bottom` to its canonical frame address: its variables
// in scope, the registers it keeps saved, the address it returns to, as read,
// and the rest as `rest`.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): where the frame is, as the unwinder has it
void mark_frame(FrameWords& frame, const FrameKept& kept, std::uintptr_t bottom, std::uintptr_t cfa,
                std::uintptr_t base, Word rest) noexcept {
  mark(frame, bottom, cfa, rest);
  for (std::size_t i = 0; i < kept.live_count; ++i) {
    const std::uintptr_t start = base + static_cast<std::uintptr_t>(kept.live[i].offset);
    mark(frame, start, start + kept.live[i].size);
  }
  for (std::size_t i = 0; i < kept.saved_count; ++i) {
    const std::uintptr_t at = cfa + static_cast<std::uintptr_t>(kept.saved[i]);
    mark(frame, at, at + sizeof(std::uintptr_t));
  }
  mark(frame, cfa - sizeof(std::uintptr_t), cfa);
}

// A word of the program's stack, which a sanitizer may call out of bounds.
__attribute__((no_sanitize("address", "undefined"))) std::uintptr_t word_at(
    std::uintptr_t at) noexcept {
  std::uintptr_t value = 0;
  std::memcpy(&value, reinterpret_cast<const void*>(at), sizeof value);
  return value;
}

// Whether the word at `at` points among the stopped frame's dead words.
bool points_among_the_dead(const FrameWords& frame, std::uintptr_t at) noexcept {
  const std::uintptr_t end = frame.bottom + frame.count * sizeof(std::uintptr_t);
  const std::uintptr_t value = word_at(at);
  return value >= frame.bottom && value < end &&
         frame.words[(value - frame.bottom) / sizeof(std::uintptr_t)] == Word::Dead;
}

// Whether no word read, nor a reference out of scope, points among the
// stopped frame's dead words: one that does may be a reference to a
// temporary that lives as long as it does, whose destructor may still run,
// or a pointer to memory of alloca(), whose extent is not known.
bool nothing_points_in(const FrameWords& frame, const FrameKept& kept,
                       std::uintptr_t base) noexcept {
  for (std::size_t i = 0; i < frame.count; ++i) {
    if (frame.words[i] == Word::Read &&
        points_among_the_dead(frame, frame.bottom + i * sizeof(std::uintptr_t))) {
      return false;
    }
  }
  const std::uintptr_t end = frame.bottom + frame.count * sizeof(std::uintptr_t);
  for (std::size_t i = 0; i < kept.reference_count; ++i) {
    const std::uintptr_t at = base + static_cast<std::uintptr_t>(kept.references[i]);
    if (at >= frame.bottom && at + sizeof(std::uintptr_t) <= end &&
        points_among_the_dead(frame, at)) {
      return false;
    }
  }
  return true;
}

// The bytes of the live block that starts at `address`, `size` of them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as a Reader has them
const unsigned char* block_at(std::uintptr_t address, std::size_t size) noexcept {
  const std::uint32_t number = number_at(reinterpret_cast<const void*>(address));
  if (number == 0) {
    return nullptr;
  }
  const Block& found = block(number);
  return found.state == State::Live && size <= found.size ? found.start : nullptr;
}

bool unoptimized(std::uintptr_t instruction) noexcept { return frame_kept(instruction) != nullptr; }

DeadPlaceFinder dead_place_finder = nullptr;
Mapped<DeadPlace> places;
constexpr std::size_t most_places = 256;

}  // namespace

// The stack is the program's, read where it stopped.
__attribute__((no_sanitize("address", "undefined"))) bool sort_frame_words(
    const Stopped& at, FrameWords& frame) noexcept {
  std::uintptr_t frame_pointer = at.frame_pointer;
  const std::uintptr_t bottom = at.bottom;
  const FrameKept* kept = frame_kept(at.instruction);
  if (kept == nullptr || bottom % sizeof(std::uintptr_t) != 0) {
    return false;
  }
  const FrameKept stopped = *kept;
  std::uintptr_t cfa = register_value(stopped.cfa, frame_pointer, at.stack_pointer);
  const std::uintptr_t base = register_value(stopped.base, frame_pointer, at.stack_pointer);
  const std::uintptr_t most_end = bottom + most_frame_words * sizeof(std::uintptr_t);
  if (cfa <= bottom || cfa % sizeof(std::uintptr_t) != 0 || cfa > most_end) {
    return false;
  }
  frame = {bottom, most_frame_words, frame_words.data(), Word::Dead};
  mark_frame(frame, stopped, bottom, cfa, base, Word::Dead);
  // The callers, each found from its callee's frame as the unwinder would.
  std::uintptr_t end = cfa;
  const FrameKept* callee = &stopped;
  FrameKept caller{};
  for (;;) {
    if (callee->frame_pointer_saved != INT64_MIN) {
      frame_pointer = word_at(end + static_cast<std::uintptr_t>(callee->frame_pointer_saved));
    }
    const std::uintptr_t returns_to = word_at(end - sizeof(std::uintptr_t));
    const bool own = returns_to > at.code_start && returns_to <= at.code_end;
    const FrameKept* found = own ? frame_kept(returns_to - 1) : nullptr;
    if (found == nullptr) {
      break;
    }
    caller = *found;
    const std::uintptr_t caller_cfa = register_value(caller.cfa, frame_pointer, end);
    if (caller_cfa <= end || caller_cfa % sizeof(std::uintptr_t) != 0 || caller_cfa > most_end) {
      break;
    }
    mark_frame(frame, caller, end, caller_cfa, register_value(caller.base, frame_pointer, end),
               Word::Doubtful);
    end = caller_cfa;
    callee = &caller;
  }
  frame.count = (end - bottom) / sizeof(std::uintptr_t);
  frame.registers = Word::Dead;
  // While an exception is alive, the compiler's clean-up may be what runs,
  // with what it is about to release in a register, as a new-expression's
  // storage whose constructor threw; and within a line, its statement may
  // still use its temporaries, as an aggregate made from what a call returned.
  std::size_t exceptions = 0;
  const bool unwinding = exceptions_alive(exceptions) == nullptr || exceptions > 0;
  if (unwinding || !stopped.starts_its_line || !nothing_points_in(frame, stopped, base)) {
    std::replace(frame.words, frame.words + frame.count, Word::Dead, Word::Doubtful);
    frame.registers = Word::Doubtful;
  }
  return true;
}

void find_dead_places_with(DeadPlaceFinder finder) noexcept { dead_place_finder = finder; }

namespace {

// Whether a word of `root` points into `place`, other than one of its
// container's own.
__attribute__((no_sanitize("address", "undefined"))) bool points_into(
    const Root& root, const DeadPlace& place) noexcept {
  const auto from = reinterpret_cast<std::uintptr_t>(root.start);
  const std::uintptr_t to = from + root.size;
  for (std::uintptr_t at = (from + sizeof(std::uintptr_t) - 1) & ~(sizeof(std::uintptr_t) - 1);
       at + sizeof(std::uintptr_t) <= to; at += sizeof(std::uintptr_t)) {
    const std::uintptr_t value = word_at(at);
    const bool own = !root.registers && at >= place.owner && at < place.owner_end;
    if (value >= place.start && value < place.end && !own) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::size_t library_dead_places(std::uintptr_t stack_pointer, const Root* roots, std::size_t count,
                                const DeadPlace*& dead) noexcept {
  if (dead_place_finder == nullptr || !places.reserve(most_places)) {
    return 0;
  }
  dead = places.data();
  const std::size_t found =
      dead_place_finder(stack_pointer, block_at, unoptimized, places.data(), most_places);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < found; ++i) {
    const DeadPlace& place = places[i];
    const bool in_use = std::any_of(roots, roots + count, [&place](const Root& root) {
      return root.holder == Holder::Stack && root.use == Use::Sure && points_into(root, place);
    });
    if (!in_use) {
      places[kept++] = place;
    }
  }
  return kept;
}

}  // namespace checking_allocator

// NOLINTEND(performance-no-int-to-ptr)
