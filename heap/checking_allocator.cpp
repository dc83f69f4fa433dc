#include "checking_allocator.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "coordinator.hpp"
#include "debug_info/code_location.hpp"
#include "guard/blocks.hpp"
#include "guard/churn.hpp"
#include "guard/fault_handler.hpp"
#include "guard/pages.hpp"
#include "guard/patterns.hpp"
#include "look/malloc_chunks.hpp"
#include "look/steps.hpp"
#include "report.hpp"
#include "settings.hpp"
#include "system/lock.hpp"
#include "system/next_in_line.hpp"
#include "tracing.hpp"

namespace checking_allocator {

namespace {

// The one difference between the two heaps: the tracing heap does what
// tracing.hpp says besides, the quiet one nothing, and links none of it.
#ifdef CHECKING_ALLOCATOR_TRACE
constexpr bool tracing = true;
#else
constexpr bool tracing = false;
#endif

constexpr Tracing quiet_heap{};

const Tracing& hooks() noexcept {
  if constexpr (tracing) {
    return tracing_heap;
  } else {
    return quiet_heap;
  }
}

// As the heap returns to the program.
void forget_scratch_registers_if_looked_at() noexcept {
  if (hooks().forgets_scratch_registers) {
    forget_scratch_registers();
  }
}

// Preloaded into any program, the heap reaches processes that never use it,
// such as a shell the program starts: those stay silent.
#ifdef CHECKING_ALLOCATOR_SHARED_LIBRARY
constexpr bool shared_library = true;
#else
constexpr bool shared_library = false;
#endif

// The guard bytes on each side of a block that is not on pages; 16 keeps what
// the program gets 16-byte aligned, as operator new promises.
constexpr std::size_t guard_size = 16;

// Before a block that asked for more alignment, as many bytes as that, so that
// its start keeps it.
std::size_t guard_size_before(std::size_t alignment) noexcept {
  return alignment > guard_size ? alignment : guard_size;
}

struct Bytes {
  unsigned char* start;
  std::size_t size;
};

Bytes guard_before(const Block& block) noexcept {
  unsigned char* start =
      block.on_pages ? pages_start(block) : block.start - guard_size_before(block.alignment);
  return {start, static_cast<std::size_t>(block.start - start)};
}

Bytes guard_after(const Block& block) noexcept {
  unsigned char* end = block.start + block.size;
  return {end, block.on_pages ? static_cast<std::size_t>(pages_end(block) - end) : guard_size};
}

// Released blocks are held back, up to these bounds, before they are given
// back, oldest first. Blocks with guard bytes count towards the bytes held,
// blocks on pages towards the pages held: released, these keep no memory,
// but they keep their pages from other blocks.
constexpr std::size_t most_held = 4096;
constexpr std::size_t most_held_bytes = std::size_t{1} << 20;
std::array<std::uint32_t, most_held> held{};
std::size_t first_held = 0;
std::size_t held_count = 0;
std::size_t held_bytes = 0;
std::size_t held_pages = 0;
bool holding = true;  // until the program's end has been checked

long allocation_count = 0;
long release_count = 0;
long failing_allocation = 0;
long aborting_allocation = 0;
long aborting_release = 0;
bool blocks_at_start = false;

bool recording = false;
std::array<long, 64> released{};
std::size_t released_count = 0;

// `found` says when a fault was found, where that was not where it was made.
void check_guards(const Block& block, const char* found) noexcept {
  const char* fault = nullptr;
  const Bytes before = guard_before(block);
  const Bytes after = guard_after(block);
  if (!holds(before.start, before.size, Pattern::GuardBefore, block.number)) {
    fault = "a write before the start of";
  } else if (!holds(after.start, after.size, Pattern::GuardAfter, block.number)) {
    fault = "a write past the end of";
  } else {
    return;
  }
  stop(line_of("%s #%u, %s of %zu %s%s", fault, block.number, new_of(block.form), block.size,
               bytes_of(block.size), found));
}

void give_back_oldest_held() noexcept {
  Block& oldest = block(held[first_held]);
  if (oldest.on_pages) {
    held_pages -= oldest.pages;
    give_back_pages(oldest);
  } else {
    held_bytes -= oldest.size;
    std::free(oldest.start - guard_size_before(oldest.alignment));
  }
  oldest.state = State::GivenBack;
  first_held = (first_held + 1) % most_held;
  --held_count;
}

void hold_back(const Block& block) noexcept {
  const std::size_t bytes = block.on_pages ? 0 : block.size;
  const std::size_t pages = block.on_pages ? block.pages : 0;
  while (held_count > 0 && (held_count == most_held || held_bytes + bytes > most_held_bytes ||
                            held_pages + pages > most_held_pages)) {
    give_back_oldest_held();
  }
  held[(first_held + held_count) % most_held] = block.number;
  ++held_count;
  held_bytes += bytes;
  held_pages += pages;
  if (!holding) {
    give_back_oldest_held();
  }
}

// Once the program's end has been checked, nothing more is held back, so that
// a leak checker run after it finds no memory of the heap's unaccounted for.
void stop_holding_back() noexcept {
  while (held_count > 0) {
    give_back_oldest_held();
  }
  holding = false;
}

[[noreturn]] void out_of_memory(std::size_t size, Form form) {
  if (hooks().out_of_memory != nullptr) {
    const Locked locked;
    hooks().out_of_memory(size, form);
  }
  throw std::bad_alloc();
}

// Null where memory has run out, or where this allocation is to fail; a
// retry, after the new-handler has run, is the same allocation again.
void* try_to_allocate(std::size_t size, Form form, std::size_t alignment, bool retry) noexcept {
  const Locked locked;
  if (!retry) {
    say_the_start_lines_held();
    ++allocation_count;
    // Asked-for ends are silent, as a crash would be, after what the heap
    // has held back.
    if (allocation_count == aborting_allocation) {
      say_what_is_held();
      std::abort();
    }
    if (hooks().new_begins != nullptr) {
      hooks().new_begins(size, form, live_blocks());
    }
    if (allocation_count == failing_allocation) {
      return nullptr;
    }
  }
  const Placed placed = churn_leaves_pages() ? place_on_pages(size, alignment, blocks_at_start)
                                             : Placed{nullptr, 0, 0};
  unsigned char* start = placed.start;
  if (start == nullptr) {
    const std::size_t before = guard_size_before(alignment);
    if (size > SIZE_MAX - before - guard_size) {
      return nullptr;
    }
    void* raw = own_aligned_memory(before, before + size + guard_size);
    if (raw == nullptr) {
      return nullptr;
    }
    start = static_cast<unsigned char*>(raw) + before;
  }
  Block& made = new_block(start, size, form, alignment);
  if (placed.start != nullptr) {
    made.on_pages = true;
    made.at_start = blocks_at_start;
    made.first_page = placed.first_page;
    made.pages = placed.pages;
    own_pages(made);
  }
  const Bytes before = guard_before(made);
  const Bytes after = guard_after(made);
  fill(before.start, before.size, Pattern::GuardBefore, made.number);
  fill(start, size, Pattern::Fresh, made.number);
  fill(after.start, after.size, Pattern::GuardAfter, made.number);
  if (hooks().made != nullptr) {
    hooks().made(made);
  }
  return start;
}

}  // namespace

void* allocate(std::size_t size, Form form, std::size_t alignment) {
  for (bool retry = false;; retry = true) {
    void* start = try_to_allocate(size, form, alignment, retry);
    if (start != nullptr) {
      forget_scratch_registers_if_looked_at();
      return start;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      out_of_memory(size, form);
    }
    handler();
  }
}

namespace {

[[noreturn]] void released_a_pointer_not_a_block(const void* pointer, Form form) noexcept {
  Pattern pattern{};
  std::uint32_t number = 0;
  if (!read_from_pattern(pointer, pattern, number)) {
    stop(line_of("%s of an address the heap never handed out", delete_of(form)));
  }
  const char* before = "";
  const char* after = "";
  switch (pattern) {
    case Pattern::Fresh:
      after = " before anything was stored there";
      break;
    case Pattern::Released:
      after = " after its release";
      break;
    case Pattern::GuardBefore:
      before = "before the start of ";
      break;
    case Pattern::GuardAfter:
      before = "past the end of ";
      break;
  }
  stop(line_of("%s of a pointer read from %s#%u%s", delete_of(form), before, number, after));
}

}  // namespace

void release(void* address, Form form) noexcept {
  // Even a release of null, so that whatever the heap does at every call is
  // done under the lock.
  const Locked locked;
  if (address == nullptr) {
    if (hooks().null_delete != nullptr) {
      hooks().null_delete(form, live_blocks());
    }
    return;
  }
  const std::uint32_t number = number_at(address);
  if (number == 0) {
    released_a_pointer_not_a_block(address, form);
  }
  Block& releasing = block(number);
  if (releasing.state != State::Live) {
    stop(line_of("%s of #%u, which was already released", delete_of(form), number));
  }
  if (releasing.form != form) {
    stop(line_of("%s of #%u, which came from %s", delete_of(form), number, new_of(releasing.form)));
  }
  check_guards(releasing, "");
  ++release_count;
  if (release_count == aborting_release) {
    say_what_is_held();
    std::abort();
  }
  if (hooks().delete_begins != nullptr) {
    hooks().delete_begins(number, form, live_blocks());
  }

  releasing.state = State::Held;
  churn_counts_release(releasing);
  no_longer_live(releasing);
  if (recording && released_count < released.size()) {
    released[released_count++] = number;
  }
  if (hooks().released != nullptr) {
    hooks().released(releasing);
  }
  if (releasing.on_pages) {
    close_pages(releasing);
  } else {
    fill(releasing.start, releasing.size, Pattern::Released, number);
  }
  hold_back(releasing);
  forget_scratch_registers_if_looked_at();
}

bool free_a_recorded_chunk(void* memory) noexcept {
  return hooks().free_a_chunk != nullptr && hooks().free_a_chunk(memory);
}

namespace {

// The count at which the n-th event from now happens; 0 for never.
long nth_from_now(long count, long n) noexcept { return n == 0 ? 0 : count + n; }

// Reads the environment before main runs, and checks and reports after it has
// returned and the program's own objects are gone.
struct SetUpAndReport {
  SetUpAndReport() noexcept {
    const Locked locked;
    // A process that never allocates, as a shell the program runs in, says nothing.
    if (shared_library) {
      hold_lines_until_the_first_allocation();
    }
    const Settings settings = read_settings(tracing);
    fail_allocation(settings.number(Setting::FailAllocation));
    aborting_allocation = nth_from_now(allocation_count, settings.number(Setting::AbortAllocation));
    aborting_release = nth_from_now(release_count, settings.number(Setting::AbortRelease));
    blocks_at_start = settings.number(Setting::BlocksAtStart) == 1;
    prepare_code_location();
    if (hooks().prepare != nullptr) {
      hooks().prepare(settings);
    }
    handle_faults();
    find_what_comes_after();
    if (another_operator_new()) {
      say_the_start_lines_held();
      say("heap: the program has an operator new of its own, so the heap leaves new and delete "
          "to it\n");
    }
    if (hooks().start != nullptr) {
      hooks().start(settings);
    }
  }

  // Threads that still run at exit() wait while the report is written.
  ~SetUpAndReport() {
    const Locked locked;
    const std::uint32_t oldest = oldest_live();
    for (std::uint32_t n = oldest; n != 0; n = block(n).newer) {
      check_guards(block(n), ", found at exit");
    }
    stop_holding_back();
    if (hooks().at_exit != nullptr) {
      hooks().at_exit(oldest, shared_library);
    }
  }
} set_up_and_report;

}  // namespace

void fail_allocation(long n) {
  const Locked locked;
  failing_allocation = nth_from_now(allocation_count, n);
}

void put_blocks_at_start(bool at_start) {
  const Locked locked;
  blocks_at_start = at_start;
}

long allocations() {
  const Locked locked;
  return allocation_count;
}

long live_allocations() {
  const Locked locked;
  return static_cast<long>(live_blocks());
}

long block_number(const void* address) {
  const Locked locked;
  return number_at(address);
}

bool against_a_page(const void* address) {
  const Locked locked;
  const std::uint32_t number = number_at(address);
  return number != 0 && block(number).on_pages;
}

void start_recording_releases() {
  const Locked locked;
  released_count = 0;
  recording = true;
}

std::vector<long> stop_recording_releases() {
  const Locked locked;
  recording = false;
  // Not a braced list: that would make a vector of the two iterators.
  std::vector<long> in_order(released.data(), released.data() + released_count);
  return in_order;
}

}  // namespace checking_allocator
