#include "reach.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "guard/blocks.hpp"
#include "guard/pages.hpp"
#include "holders.hpp"
#include "malloc_chunks.hpp"
#include "system/mapped.hpp"

// The search reads words that the program never wrote: the stack below and
// between its variables, padding, the sanitizer's own guards around globals.
#if defined(__GNUC__) || defined(__clang__)
#define CHECKING_ALLOCATOR_READS_ANY_WORD __attribute__((no_sanitize("address", "undefined")))
#else
#define CHECKING_ALLOCATOR_READS_ANY_WORD
#endif

// The search works on addresses as numbers: it compares them and steps
// through them, and turns back into a pointer only the word it reads.
// NOLINTBEGIN(performance-no-int-to-ptr)

namespace checking_allocator {

namespace {

// A live block that is not on pages, where only its address finds it.
struct Span {
  std::uintptr_t start;
  std::uintptr_t end;  // one past it
  std::uint32_t number;
};

Mapped<std::uint32_t> marks;  // for each block, the last search that reached it
// For each block that the last line step's search reached only from the
// words it reads after the others (roots.hpp), that search's mark and, in the
// lowest bit, whether only from those the program no longer uses.
Mapped<std::uint64_t> late_marks;
Mapped<std::uint32_t> to_read;  // blocks reached whose words are not read yet
Mapped<Span> off_pages;         // in order of address
std::uint32_t last_mark = 0;
// This search's view of the chunks from malloc: in order of address, whether
// each is reached, and those reached whose words are not read yet.
const Chunk* chunks = nullptr;
std::size_t chunk_count = 0;
Mapped<bool> chunk_reached;
Mapped<std::uint32_t> chunks_to_read;

struct Search {
  std::uint32_t mark;
  std::uint32_t left_out;
  bool record;
  std::uintptr_t lowest;   // no live block starts before it
  std::uintptr_t highest;  // nor ends past it
  // The same for the chunks from malloc, apart: the C library's heap lies far
  // from the heap's pages, and one range over both would let almost every word
  // through to the slow searches.
  std::uintptr_t chunks_lowest;
  std::uintptr_t chunks_highest;
  bool out_of_memory;
  bool keeps_origins;     // whether to keep, for each block reached, the root word it came from
  std::uintptr_t origin;  // that of the words being read
  bool at_a_line;         // a line step's search, whose holds are kept apart
  // A line step's dead places, in order, whole words; and which words the
  // search reads now, having read those the program uses for sure.
  const DeadPlace* dead;
  std::size_t dead_count;
  Use late;
};

// What a line step's search leaves to read last: a dead place, with what
// holds it and where it starts, so that its words keep their offsets.
struct Deferred {
  std::uintptr_t base;
  std::uintptr_t from;
  std::uintptr_t to;
  Hold hold;
};
Mapped<Deferred> perhaps_used;  // read second
Mapped<Deferred> deferred;      // read last
Mapped<DeadPlace> dead_places;  // the line step's, checked and in order

Mapped<std::uintptr_t> origins;        // for each block, as the last search with origins found
Mapped<std::uintptr_t> chunk_origins;  // for each chunk of that search
Mapped<Search> last_search;  // one, its ranges for holds_another(), kept out of static storage

std::uint32_t live_block_at(const Search& search, std::uintptr_t value) noexcept {
  std::uint32_t number = owner_of_page(reinterpret_cast<const void*>(value));
  if (number == 0 && off_pages.size() > 0) {
    const Span* first = off_pages.data();
    const Span* last = first + off_pages.size();
    const Span* after = std::upper_bound(
        first, last, value, [](std::uintptr_t v, const Span& span) { return v < span.start; });
    if (after != first && value <= (after - 1)->end) {
      number = (after - 1)->number;
    }
  }
  if (number == 0 || number == search.left_out) {
    return 0;
  }
  const Block& held = block(number);
  const auto start = reinterpret_cast<std::uintptr_t>(held.start);
  const bool within = value >= start && value - start <= held.size;
  return held.state == State::Live && within ? number : 0;
}

// The chunk from malloc that `value` points into, or one past its end, as
// an index counted from 1; 0 for none.
std::uint32_t chunk_at(std::uintptr_t value) noexcept {
  const Chunk* last = chunks + chunk_count;
  const Chunk* after = std::upper_bound(
      chunks, last, value, [](std::uintptr_t v, const Chunk& chunk) { return v < chunk.start; });
  if (after == chunks || value > (after - 1)->end) {
    return 0;
  }
  return static_cast<std::uint32_t>(after - chunks);
}

void reach_chunk(Search& search, std::uint32_t index) noexcept {
  if (!chunk_reached[index - 1]) {
    chunk_reached[index - 1] = true;
    if (search.keeps_origins) {
      chunk_origins[index - 1] = search.origin;
    }
    search.out_of_memory = search.out_of_memory || !chunks_to_read.push(index);
  }
}

void reach_block(Search& search, std::uint32_t number) noexcept {
  if (marks[number] != search.mark) {
    marks[number] = search.mark;
    if (search.late != Use::Sure) {
      late_marks[number] = std::uint64_t{search.mark} << 1U | (search.late == Use::No ? 1U : 0U);
    }
    if (search.keeps_origins) {
      origins[number] = search.origin;
    }
    search.out_of_memory = search.out_of_memory || !to_read.push(number);
  }
}

// Records that the word at `at`, `offset` bytes into what is being read,
// holds block `number`.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a block, an address and an offset
void record_hold(Search& search, Hold hold, std::uint32_t number, std::uintptr_t at,
                 std::size_t offset) noexcept {
  hold.held = number;
  if (hold.holder == Holder::Block) {
    hold.offset = offset;
  }
  // A register has no address; every other word is where it was read.
  if (hold.place != nullptr) {
    hold.place = reinterpret_cast<const void*>(at);
  }
  search.out_of_memory = search.out_of_memory || !keep_hold(hold);
}

// What a word that is no block's may point into: a chunk from malloc.
void reach_a_chunk_at(Search& search, std::uintptr_t value) noexcept {
  const std::uint32_t chunk = chunk_count == 0 ? 0 : chunk_at(value);
  if (chunk != 0) {
    reach_chunk(search, chunk);
  }
}

// Reads the words from `from` to `to`, each named by its offset from `base`.
CHECKING_ALLOCATOR_READS_ANY_WORD
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): where a thing starts, then the part read
void read_span(Search& search, std::uintptr_t base, std::uintptr_t from, std::uintptr_t to_end,
               Hold hold) noexcept {
  constexpr std::uintptr_t word = sizeof(std::uintptr_t);
  const std::uintptr_t to = to_end & ~(word - 1);
  // One comparison for the many words that point nowhere near a block.
  const std::uintptr_t lowest = search.lowest;
  const std::uintptr_t span = search.highest - search.lowest;
  const std::uintptr_t chunks_lowest = search.chunks_lowest;
  const std::uintptr_t chunks_span = search.chunks_highest - search.chunks_lowest;
  for (std::uintptr_t at = (from + word - 1) & ~(word - 1); at < to; at += word) {
    const std::uintptr_t value = *reinterpret_cast<const std::uintptr_t*>(at);
    if (value - lowest > span && value - chunks_lowest > chunks_span) {
      continue;
    }
    if (search.keeps_origins && hold.holder != Holder::Block) {
      search.origin = at | (hold.holder == Holder::ThreadLocal ? 1 : 0) |
                      (hold.holder == Holder::Mapping ? 2 : 0);
    }
    const std::uint32_t number = live_block_at(search, value);
    if (number == 0) {
      reach_a_chunk_at(search, value);
      continue;
    }
    if (search.record) {
      record_hold(search, hold, number, at, at - base);
    }
    reach_block(search, number);
  }
}

void defer(Search& search, const Deferred& later) noexcept {
  search.out_of_memory = search.out_of_memory || !deferred.push(later);
}

// Reads what `start` holds, but for the dead places in it, which a line
// step's search leaves to read last.
void read_words(Search& search, const unsigned char* start, std::size_t size, Hold hold) noexcept {
  const auto base = reinterpret_cast<std::uintptr_t>(start);
  std::uintptr_t from = base;
  const std::uintptr_t to = base + size;
  if (search.dead_count == 0 || search.late == Use::No) {
    read_span(search, base, from, to, hold);
    return;
  }
  const DeadPlace* last = search.dead + search.dead_count;
  const DeadPlace* dead =
      std::upper_bound(search.dead, last, from,
                       [](std::uintptr_t at, const DeadPlace& place) { return at < place.end; });
  for (; dead != last && dead->start < to; ++dead) {
    if (dead->start > from) {
      read_span(search, base, from, dead->start, hold);
    }
    const std::uintptr_t dead_end = std::min(dead->end, to);
    defer(search, Deferred{base, std::max(dead->start, from), dead_end, hold});
    from = dead_end;
  }
  if (from < to) {
    read_span(search, base, from, to, hold);
  }
}

}  // namespace

namespace {

// This search's view of the chunks from malloc; false where memory ran out.
bool take_the_chunks(Search& search) noexcept {
  chunks = malloc_chunks(chunk_count);
  if (!chunk_reached.reserve(chunk_count) ||
      (search.keeps_origins && !chunk_origins.reserve(chunk_count))) {
    return false;
  }
  std::fill(chunk_reached.data(), chunk_reached.data() + chunk_count, false);
  chunks_to_read.clear();
  // Chunks widen what a word may point into only while a block lives.
  const bool any_live = search.lowest <= search.highest;
  if (any_live && chunk_count > 0) {
    search.chunks_lowest = chunks[0].start;
    search.chunks_highest = chunks[chunk_count - 1].end;
  }
  return true;
}

void read_a_chunk(Search& search, std::uint32_t index) noexcept {
  const Chunk& chunk = chunks[index - 1];
  if (search.keeps_origins) {
    search.origin = chunk_origins[index - 1];
  }
  // What a chunk holds is followed, not recorded: it is no block to draw.
  const bool recording = search.record;
  search.record = false;
  read_words(search, reinterpret_cast<const unsigned char*>(chunk.start), chunk.end - chunk.start,
             Hold{0, Holder::Block, 0, 0, nullptr, nullptr});
  search.record = recording;
}

// The words of every block and chunk reached, and of those they reach.
void read_what_was_reached(Search& search) noexcept {
  while ((to_read.size() > 0 || chunks_to_read.size() > 0) && !search.out_of_memory) {
    if (chunks_to_read.size() > 0) {
      const std::uint32_t index = chunks_to_read[chunks_to_read.size() - 1];
      chunks_to_read.pop();
      read_a_chunk(search, index);
      continue;
    }
    const std::uint32_t number = to_read[to_read.size() - 1];
    to_read.pop();
    if (search.keeps_origins) {
      search.origin = origins[number];
    }
    const Block& holder = block(number);
    read_words(search, holder.start, holder.size,
               Hold{0, Holder::Block, number, 0, holder.start, nullptr});
  }
}

// A line step's dead places, whole words in order of address, merged where
// they touch, those of a vector's storage only where a live block starts
// there and holds them all; false where memory ran out.
bool take_the_dead_places(Search& search, const DeadPlace* places, std::size_t count) noexcept {
  dead_places.clear();
  constexpr std::uintptr_t word = sizeof(std::uintptr_t);
  for (std::size_t i = 0; i < count; ++i) {
    DeadPlace place = places[i];
    if (place.storage != 0) {
      const std::uint32_t number = live_block_at(search, place.storage);
      const auto start = number == 0 ? 0 : reinterpret_cast<std::uintptr_t>(block(number).start);
      if (number == 0 || start != place.storage || place.start < start ||
          place.end > start + block(number).size) {
        continue;
      }
    }
    place.start = (place.start + word - 1) & ~(word - 1);
    place.end &= ~(word - 1);
    if (place.start < place.end && !dead_places.push(place)) {
      return false;
    }
  }
  DeadPlace* first = dead_places.data();
  std::sort(first, first + dead_places.size(),
            [](const DeadPlace& a, const DeadPlace& b) { return a.start < b.start; });
  std::size_t merged = 0;
  for (std::size_t i = 0; i < dead_places.size(); ++i) {
    if (merged > 0 && first[i].start <= first[merged - 1].end) {
      first[merged - 1].end = std::max(first[merged - 1].end, first[i].end);
    } else {
      first[merged++] = first[i];
    }
  }
  while (dead_places.size() > merged) {
    dead_places.pop();
  }
  search.dead = first;
  search.dead_count = merged;
  return true;
}

// Reads, once all else is read, the words the program may use and what only
// they reach, then the dead ones and what only they reach.
void read_the_rest(Search& search) noexcept {
  search.late = Use::Perhaps;
  for (std::size_t i = 0; i < perhaps_used.size() && !search.out_of_memory; ++i) {
    const Deferred later = perhaps_used[i];
    read_words(search, reinterpret_cast<const unsigned char*>(later.from), later.to - later.from,
               later.hold);
    read_what_was_reached(search);
  }
  search.late = Use::No;
  for (std::size_t i = 0; i < deferred.size() && !search.out_of_memory; ++i) {
    const Deferred later = deferred[i];
    read_span(search, later.base, later.from, later.to, later.hold);
    read_what_was_reached(search);
  }
}

// Reads the roots the program uses for sure, and keeps the others for later.
void read_the_roots(Search& search, const Root* roots, std::size_t count) noexcept {
  // With no block live there is nothing to find.
  for (std::size_t i = 0; i < count && search.lowest <= search.highest; ++i) {
    const Root& root = roots[i];
    const void* place = root.registers ? nullptr : root.start;
    const Hold hold{0, root.holder, 0, 0, place, root.function};
    const auto start = reinterpret_cast<std::uintptr_t>(root.start);
    if (root.use == Use::No) {
      defer(search, Deferred{start, start, start + root.size, hold});
    } else if (root.use == Use::Perhaps) {
      search.out_of_memory = search.out_of_memory ||
                             !perhaps_used.push(Deferred{start, start, start + root.size, hold});
    } else {
      read_words(search, root.start, root.size, hold);
    }
  }
}

struct LineStep {
  const DeadPlace* dead;
  std::size_t dead_count;
};

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a block held and one left out
std::uint32_t search_from(const Root* roots, std::size_t count, std::uint32_t seed,
                          std::uint32_t left_out, bool record, bool with_origins,
                          bool at_a_line = false, LineStep step = {nullptr, 0}) noexcept {
  const std::uint32_t made = blocks_made();
  if (!marks.reserve(made + 1) || (with_origins && !origins.reserve(made + 1)) ||
      !late_marks.reserve(made + 1)) {
    return 0;
  }
  // With no chunk, the range of chunks holds only the one word no chunk is at.
  Search search{++last_mark, left_out,     record, UINTPTR_MAX, 0,       UINTPTR_MAX, UINTPTR_MAX,
                false,       with_origins, 0,      at_a_line,   nullptr, 0,           Use::Sure};
  if (search.mark == 0) {
    // After 2^32 searches the marks start again from clean.
    for (std::uint32_t n = 0; n <= made; ++n) {
      marks[n] = 0;
      late_marks[n] = 0;
    }
    search.mark = last_mark = 1;
  }
  off_pages.clear();
  for (std::uint32_t n = oldest_live(); n != 0; n = block(n).newer) {
    const Block& live = block(n);
    const auto start = reinterpret_cast<std::uintptr_t>(live.start);
    search.lowest = std::min(search.lowest, start);
    search.highest = std::max(search.highest, start + live.size);
    if (!live.on_pages && !off_pages.push({start, start + live.size, n})) {
      return 0;
    }
  }
  std::sort(off_pages.data(), off_pages.data() + off_pages.size(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  if (!take_the_chunks(search) || !take_the_dead_places(search, step.dead, step.dead_count)) {
    return 0;
  }
  if (!last_search.reserve(1)) {
    return 0;
  }
  last_search[0] = search;

  if (record) {
    begin_holds(at_a_line);
  }
  to_read.clear();
  perhaps_used.clear();
  deferred.clear();
  read_the_roots(search, roots, count);
  if (seed != 0) {
    reach_block(search, seed);
  }
  read_what_was_reached(search);
  read_the_rest(search);
  if (search.out_of_memory) {
    if (record) {
      holds_cut_short(at_a_line);
    }
    return 0;
  }
  return search.mark;
}

}  // namespace

CHECKING_ALLOCATOR_READS_ANY_WORD
bool holds_another(std::uint32_t number) noexcept {
  // The live blocks off pages and the chunks are as the last search found
  // them, and so are its ranges.
  if (last_search.capacity() == 0) {
    return true;
  }
  Search search = last_search[0];
  search.left_out = number;
  const Block& holder = block(number);
  constexpr std::uintptr_t word = sizeof(std::uintptr_t);
  const auto from = reinterpret_cast<std::uintptr_t>(holder.start);
  const std::uintptr_t to = (from + holder.size) & ~(word - 1);
  for (std::uintptr_t at = (from + word - 1) & ~(word - 1); at < to; at += word) {
    const std::uintptr_t value = *reinterpret_cast<const std::uintptr_t*>(at);
    const bool near_a_block = value - search.lowest <= search.highest - search.lowest;
    const bool near_a_chunk =
        value - search.chunks_lowest <= search.chunks_highest - search.chunks_lowest;
    if ((near_a_block && live_block_at(search, value) != 0) ||
        (near_a_chunk && chunk_count != 0 && chunk_at(value) != 0)) {
      return true;
    }
  }
  return false;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a block held and one left out
std::uint32_t reach(const Root* roots, std::size_t count, std::uint32_t seed,
                    std::uint32_t left_out, bool record) noexcept {
  return search_from(roots, count, seed, left_out, record, false);
}

std::uint32_t reach_at_a_line(const Root* roots, std::size_t count, const DeadPlace* dead,
                              std::size_t dead_count) noexcept {
  const bool kept = line_holds_kept();
  return search_from(roots, count, 0, 0, kept, false, kept, LineStep{dead, dead_count});
}

Reached how_reached(std::uint32_t number, std::uint32_t mark) noexcept {
  if (!reached(number, mark)) {
    return Reached::Not;
  }
  const std::uint64_t late = number < late_marks.capacity() ? late_marks[number] : 0;
  if (late >> 1U != mark) {
    return Reached::Surely;
  }
  return (late & 1U) != 0 ? Reached::OnlyFromDeadWords : Reached::Perhaps;
}

std::uint32_t reach_with_origins(const Root* roots, std::size_t count) noexcept {
  return search_from(roots, count, 0, 0, false, true);
}

std::uintptr_t origin_of(std::uint32_t number) noexcept {
  return number < origins.capacity() ? origins[number] : 0;
}

bool reached(std::uint32_t number, std::uint32_t mark) noexcept {
  return number < marks.capacity() && marks[number] == mark;
}

}  // namespace checking_allocator

// NOLINTEND(performance-no-int-to-ptr)
