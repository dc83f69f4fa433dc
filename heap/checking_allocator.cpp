#include "checking_allocator.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "blocks.hpp"
#include "code_location.hpp"
#include "drawing.hpp"
#include "fault_handler.hpp"
#include "losses.hpp"
#include "pages.hpp"
#include "patterns.hpp"
#include "report.hpp"

namespace checking_allocator {

namespace {

#ifdef CHECKING_ALLOCATOR_TRACE
constexpr bool tracing = true;
#else
constexpr bool tracing = false;
#endif

// The guard bytes on each side of a block that is not on pages; 16 keeps what
// the program gets 16-byte aligned, as operator new promises.
constexpr std::size_t guard_size = 16;

struct Bytes {
  unsigned char* start;
  std::size_t size;
};

Bytes guard_before(const Block& block) noexcept {
  unsigned char* start = block.on_pages ? pages_start(block) : block.start - guard_size;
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
long live_count = 0;
long failing_allocation = 0;
long aborting_allocation = 0;
long aborting_release = 0;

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
    std::free(oldest.start - guard_size);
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
  if (tracing) {
    say(line_of("heap: %s of %zu %s fails: out of memory\n", new_of(form), size, bytes_of(size)));
  }
  throw std::bad_alloc();
}

void* allocate(std::size_t size, Form form) {
  ++allocation_count;
  // Asked-for ends are silent, as a crash would be.
  if (allocation_count == aborting_allocation) {
    std::abort();
  }
  if (tracing) {
    look_at_new(size, form);
  }
  if (allocation_count == failing_allocation) {
    out_of_memory(size, form);
  }
  const Placed placed = place_on_pages(size);
  unsigned char* start = placed.start;
  if (start == nullptr) {
    void* raw = size <= SIZE_MAX - 2 * guard_size ? std::malloc(size + 2 * guard_size) : nullptr;
    if (raw == nullptr) {
      out_of_memory(size, form);
    }
    start = static_cast<unsigned char*>(raw) + guard_size;
  }
  Block& made = new_block(start, size, form);
  if (placed.start != nullptr) {
    made.on_pages = true;
    made.first_page = placed.first_page;
    made.pages = placed.pages;
    own_pages(made);
  }
  const Bytes before = guard_before(made);
  const Bytes after = guard_after(made);
  fill(before.start, before.size, Pattern::GuardBefore, made.number);
  fill(start, size, Pattern::Fresh, made.number);
  fill(after.start, after.size, Pattern::GuardAfter, made.number);
  ++live_count;
  if constexpr (tracing) {
    drawing_made(made);
    say(line_of("heap: %s #%u, %zu %s\n", new_of(form), made.number, size, bytes_of(size)));
  }
  return start;
}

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

void release(void* address, Form form) noexcept {
  if (address == nullptr) {
    if (tracing) {
      look_at_null_delete(form);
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
    std::abort();
  }
  if (tracing) {
    look_at_delete(number, form);
  }

  releasing.state = State::Held;
  no_longer_live(releasing);
  --live_count;
  if (recording && released_count < released.size()) {
    released[released_count++] = number;
  }
  if constexpr (tracing) {
    drawing_released(releasing);
    say(line_of("heap: %s #%u\n", delete_of(form), number));
    say_what_the_release_lost();
  }
  if (releasing.on_pages) {
    close_pages(releasing);
  } else {
    fill(releasing.start, releasing.size, Pattern::Released, number);
  }
  hold_back(releasing);
}

// The count at which the n-th event from now happens; 0 for never.
long nth_from_now(long count, long n) noexcept { return n == 0 ? 0 : count + n; }

long from_environment(const char* name) noexcept {
  const char* n = std::getenv(name);
  return n == nullptr ? 0 : std::strtol(n, nullptr, 10);
}

// Reads the environment before main runs, and checks and reports after it has
// returned and the program's own objects are gone.
struct SetUpAndReport {
  SetUpAndReport() noexcept {
    fail_allocation(from_environment("CAR_AND_WHEELS_FAIL_ALLOCATION"));
    aborting_allocation =
        nth_from_now(allocation_count, from_environment("CAR_AND_WHEELS_ABORT_ALLOCATION"));
    aborting_release =
        nth_from_now(release_count, from_environment("CAR_AND_WHEELS_ABORT_RELEASE"));
    prepare_code_location();
    prepare_looking();
    handle_faults();
    if constexpr (tracing) {
      start_drawing();
    }
  }

  ~SetUpAndReport() {
    const std::uint32_t oldest = oldest_live();
    for (std::uint32_t n = oldest; n != 0; n = block(n).newer) {
      check_guards(block(n), ", found at exit");
    }
    stop_holding_back();
    if (!tracing) {
      return;
    }
    look_at_exit();
    if constexpr (tracing) {
      drawing_at_exit();
    }
    if (blocks_made() == 0) {
      say("heap: no block was made\n");
    } else if (oldest == 0) {
      say(line_of("heap: all %u blocks were released\n", blocks_made()));
    }
    for (std::uint32_t n = oldest; n != 0; n = block(n).newer) {
      const Block& leaked = block(n);
      say(line_of("heap: #%u was never released, %s of %zu %s%s\n", n, new_of(leaked.form),
                  leaked.size, bytes_of(leaked.size), when_lost(n)));
    }
  }
} set_up_and_report;

}  // namespace

void fail_allocation(long n) { failing_allocation = nth_from_now(allocation_count, n); }

long allocations() { return allocation_count; }

long live_allocations() { return live_count; }

long block_number(const void* address) { return number_at(address); }

bool against_a_page(const void* address) {
  const std::uint32_t number = number_at(address);
  return number != 0 && block(number).on_pages;
}

void start_recording_releases() {
  released_count = 0;
  recording = true;
}

std::vector<long> stop_recording_releases() {
  recording = false;
  // Not a braced list: that would make a vector of the two iterators.
  std::vector<long> in_order(released.data(), released.data() + released_count);
  return in_order;
}

}  // namespace checking_allocator

using checking_allocator::Form;

void* operator new(std::size_t size) { return checking_allocator::allocate(size, Form::Single); }
void* operator new[](std::size_t size) { return checking_allocator::allocate(size, Form::Array); }
void operator delete(void* block) noexcept { checking_allocator::release(block, Form::Single); }
void operator delete[](void* block) noexcept { checking_allocator::release(block, Form::Array); }
void operator delete(void* block, std::size_t /*size*/) noexcept {
  checking_allocator::release(block, Form::Single);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
  checking_allocator::release(block, Form::Array);
}

// free() of a block from new or new[] is named here instead of being left to
// the C library. A sanitizer's runtime brings its own free(), so there the
// heap leaves it alone.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHECKING_ALLOCATOR_UNDER_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CHECKING_ALLOCATOR_UNDER_SANITIZER
#endif

#ifndef CHECKING_ALLOCATOR_UNDER_SANITIZER
// The C library's own free(), which the one below hands every other block to.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void __libc_free(void* memory);

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's is reserved
extern "C" void free(void* memory) noexcept {
  namespace heap = checking_allocator;
  const std::uint32_t number = memory == nullptr ? 0 : heap::number_at(memory);
  if (number != 0 && heap::block(number).state != heap::State::GivenBack) {
    heap::stop(heap::line_of("free of #%u, which came from %s", number,
                             heap::new_of(heap::block(number).form)));
  }
  __libc_free(memory);
}
#endif
