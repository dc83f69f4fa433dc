#include "checking_allocator.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "blocks.hpp"
#include "churn.hpp"
#include "code_location.hpp"
#include "drawing/drawing.hpp"
#include "fault_handler.hpp"
#include "lock.hpp"
#include "look/losses.hpp"
#include "look/malloc_chunks.hpp"
#include "look/steps.hpp"
#include "look/still_held.hpp"
#include "next_in_line.hpp"
#include "pages.hpp"
#include "patterns.hpp"
#include "report.hpp"
#include "settings.hpp"
#include "under_sanitizer.hpp"

namespace checking_allocator {

namespace {

#ifdef CHECKING_ALLOCATOR_TRACE
constexpr bool tracing = true;
#else
constexpr bool tracing = false;
#endif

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
long live_count = 0;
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
  if (tracing) {
    const Locked locked;
    say(line_of("heap: %s of %zu %s fails: out of memory\n", new_of(form), size, bytes_of(size)));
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
    if (tracing) {
      resume_line_steps(static_cast<std::size_t>(live_count));
      look_at_new(size, form, static_cast<std::size_t>(live_count));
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
  ++live_count;
  if constexpr (tracing) {
    drawing_made(made);
    say_past_what_is_held(
        line_of("heap: %s #%u, %zu %s\n", new_of(form), made.number, size, bytes_of(size)));
  }
  return start;
}

// As the standard asks of operator new: where memory runs out, the
// new-handler runs and the allocation is tried again, until there is none.
void* allocate(std::size_t size, Form form, std::size_t alignment = 0) {
  for (bool retry = false;; retry = true) {
    void* start = try_to_allocate(size, form, alignment, retry);
    if (start != nullptr) {
      if constexpr (tracing) {
        forget_scratch_registers();
      }
      return start;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      out_of_memory(size, form);
    }
    handler();
  }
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
  // Even a release of null, so that whatever the heap does at every call is
  // done under the lock.
  const Locked locked;
  if (address == nullptr) {
    if (tracing) {
      resume_line_steps(static_cast<std::size_t>(live_count));
      look_at_null_delete(form, static_cast<std::size_t>(live_count));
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
  if (tracing) {
    resume_line_steps(static_cast<std::size_t>(live_count));
    look_at_delete(number, form, static_cast<std::size_t>(live_count));
  }

  releasing.state = State::Held;
  churn_counts_release(releasing);
  no_longer_live(releasing);
  --live_count;
  if (recording && released_count < released.size()) {
    released[released_count++] = number;
  }
  if constexpr (tracing) {
    drawing_released(releasing);
    say_past_what_is_held(line_of("heap: %s #%u\n", delete_of(form), number));
    say_what_the_release_lost();
  }
  if (releasing.on_pages) {
    close_pages(releasing);
  } else {
    fill(releasing.start, releasing.size, Pattern::Released, number);
  }
  hold_back(releasing);
  if constexpr (tracing) {
    forget_scratch_registers();
  }
}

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
    prepare_looking(settings.number(Setting::CountLooks) == 1,
                    settings.number(Setting::FirstCallsLookedAt));
    handle_faults();
    find_what_comes_after();
    if (another_operator_new()) {
      say_the_start_lines_held();
      say("heap: the program has an operator new of its own, so the heap leaves new and delete "
          "to it\n");
    }
    if constexpr (tracing) {
      start_drawing(settings.text(Setting::Drawing),
                    static_cast<std::uint32_t>(settings.number(Setting::DrawingSteps)));
    }
    if (tracing && settings.number(Setting::LineSteps) == 1) {
      start_line_steps();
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
    if (!tracing) {
      return;
    }
    stop_line_steps(nullptr);
    // Preloaded, a process that made no block writes no report.
    if (shared_library && blocks_made() == 0) {
      return;
    }
    look_at_exit();
    if constexpr (tracing) {
      drawing_at_exit();
    }
    if (blocks_made() == 0) {
      if (!shared_library) {
        say("heap: no block was made\n");
      }
    } else if (oldest == 0 && blocks_made() == 1) {
      say("heap: the 1 block was released\n");
    } else if (oldest == 0) {
      say(line_of("heap: all %u blocks were released\n", blocks_made()));
    }
    if constexpr (tracing) {
      say_what_is_left(oldest);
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
  return live_count;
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

using checking_allocator::Form;

namespace {

namespace heap = checking_allocator;

// Beside another operator new, the heap's own take only the blocks it made
// before it looked, and what the standard library's own would.
bool leaves_it_to_another(const void* block) noexcept {
  if (!heap::another_operator_new()) {
    return false;
  }
  const std::uint32_t number = block == nullptr ? 0 : heap::number_at(block);
  return number == 0 || heap::block(number).state != heap::State::Live;
}

void* new_single(std::size_t size) {
  if (heap::another_operator_new()) {
    return heap::new_from_malloc(size);
  }
  return heap::allocate(size, Form::Single);
}

void* new_array(std::size_t size) {
  if (heap::another_operator_new()) {
    return heap::programs_new(size);
  }
  return heap::allocate(size, Form::Array);
}

void* new_aligned(std::size_t size, std::align_val_t alignment, Form form) {
  if (heap::another_operator_new()) {
    return heap::new_from_malloc(size, alignment);
  }
  return heap::allocate(size, form, static_cast<std::size_t>(alignment));
}

// The nothrow forms are the others with the exception caught, as the
// standard library's are.
void* new_or_null(std::size_t size, Form form, std::align_val_t alignment) noexcept {
  try {
    switch (form) {
      case Form::Single:
        return new_single(size);
      case Form::Array:
        return new_array(size);
      case Form::AlignedSingle:
      case Form::AlignedArray:
        break;
    }
    return new_aligned(size, alignment, form);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void delete_single(void* block) noexcept {
  if (leaves_it_to_another(block)) {
    std::free(block);  // as the standard library's own does
    return;
  }
  heap::release(block, Form::Single);
}

void delete_array(void* block) noexcept {
  if (leaves_it_to_another(block)) {
    heap::programs_delete(block);
    return;
  }
  heap::release(block, Form::Array);
}

// A program that replaces only the unsized forms gets its own through these.
void delete_sized(void* block, Form form) noexcept {
  if (leaves_it_to_another(block)) {
    if (form == Form::Single) {
      heap::programs_delete(block);
    } else {
      heap::programs_delete_array(block);
    }
    return;
  }
  heap::release(block, form);
}

void delete_aligned(void* block, Form form) noexcept {
  if (leaves_it_to_another(block)) {
    std::free(block);
    return;
  }
  heap::release(block, form);
}

}  // namespace

void* operator new(std::size_t size) { return new_single(size); }
void* operator new[](std::size_t size) { return new_array(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*nothrow*/) noexcept {
  return new_or_null(size, Form::Single, std::align_val_t{});
}
void* operator new[](std::size_t size, const std::nothrow_t& /*nothrow*/) noexcept {
  return new_or_null(size, Form::Array, std::align_val_t{});
}
void operator delete(void* block) noexcept { delete_single(block); }
void operator delete[](void* block) noexcept { delete_array(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept {
  delete_sized(block, Form::Single);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
  delete_sized(block, Form::Array);
}
void operator delete(void* block, const std::nothrow_t& /*nothrow*/) noexcept {
  delete_single(block);
}
void operator delete[](void* block, const std::nothrow_t& /*nothrow*/) noexcept {
  delete_array(block);
}

// The aligned forms, for types declared with more alignment than operator
// new promises.
void* operator new(std::size_t size, std::align_val_t alignment) {
  return new_aligned(size, alignment, Form::AlignedSingle);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return new_aligned(size, alignment, Form::AlignedArray);
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t& /*nothrow*/) noexcept {
  return new_or_null(size, Form::AlignedSingle, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& /*nothrow*/) noexcept {
  return new_or_null(size, Form::AlignedArray, alignment);
}
void operator delete(void* block, std::align_val_t /*alignment*/) noexcept {
  delete_aligned(block, Form::AlignedSingle);
}
void operator delete[](void* block, std::align_val_t /*alignment*/) noexcept {
  delete_aligned(block, Form::AlignedArray);
}
void operator delete(void* block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  delete_aligned(block, Form::AlignedSingle);
}
void operator delete[](void* block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  delete_aligned(block, Form::AlignedArray);
}
void operator delete(void* block, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*nothrow*/) noexcept {
  delete_aligned(block, Form::AlignedSingle);
}
void operator delete[](void* block, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*nothrow*/) noexcept {
  delete_aligned(block, Form::AlignedArray);
}

// free() or realloc() of a block from new or new[] is named here instead of
// being left to the C library, which would abort with a line of its own. A
// sanitizer's runtime brings its own free() and realloc(), so there the heap
// leaves them alone.
#ifndef CHECKING_ALLOCATOR_UNDER_SANITIZER
// Seen by the program even where the heap's own functions are hidden in its
// shared library; the operators are, as <new> declares them.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's is reserved
extern "C" __attribute__((visibility("default"))) void free(void* memory) noexcept {
  heap::refuse_a_block("free", memory);
  if (heap::tracing && heap::free_a_chunk(memory)) {
    return;
  }
  heap::free_next(memory);
}

// The traced heap records what realloc() hands out, with malloc() and its kin
// (look/malloc_calls.cpp); the quiet heap hands the call on, as it does free().
#ifndef CHECKING_ALLOCATOR_TRACE
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's is reserved
extern "C" __attribute__((visibility("default"))) void* realloc(void* memory,
                                                                std::size_t size) noexcept {
  heap::refuse_a_block("realloc", memory);
  return heap::realloc_next(memory, size);
}

// The C library's reallocarray() calls its own realloc(), not the heap's.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's is reserved
extern "C" __attribute__((visibility("default"))) void* reallocarray(void* memory,
                                                                     std::size_t count,
                                                                     std::size_t size) noexcept {
  heap::refuse_a_block("reallocarray", memory);
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  return heap::realloc_next(memory, count * size);
}
#endif
#endif
