/*
 * Turns what the coordinator tells it into calls to the look, the drawing, the line steps and the
 * report, through the table of functions at the end. A call into the heap is met as it begins,
 * when the line steps resume before the look is told, and again once its block is made or
 * released, when the drawing is told before the line is said. At exit the steps stop before the
 * closing look and summary.
 */
#include "tracing.hpp"

#include <cstddef>
#include <cstdint>

#include "debug_info/dead_places.hpp"
#include "drawing/drawing.hpp"
#include "look/dead_words.hpp"
#include "look/losses.hpp"
#include "look/malloc_chunks.hpp"
#include "look/steps.hpp"
#include "look/still_held.hpp"
#include "report.hpp"

namespace checking_allocator {

namespace {

void prepare(const Settings& settings) noexcept {
  prepare_looking(settings.number(Setting::CountLooks) == 1,
                  settings.number(Setting::FirstCallsLookedAt));
}

void start(const Settings& settings) noexcept {
  start_drawing(settings.text(Setting::Drawing),
                static_cast<std::uint32_t>(settings.number(Setting::DrawingSteps)));
  if (settings.number(Setting::LineSteps) == 1) {
    // Set before the steps start, so that no trap can come without it.
    find_dead_places_with(dead_places_at_trap);
    start_line_steps();
  }
}

void new_begins(std::size_t size, Form form, std::size_t live) noexcept {
  resume_line_steps(live);
  look_at_new(size, form, live);
}

void made(const Block& made) noexcept {
  drawing_made(made);
  say_past_what_is_held(line_of("heap: %s #%u, %zu %s\n", new_of(made.form), made.number, made.size,
                                bytes_of(made.size)));
}

void out_of_memory(std::size_t size, Form form) noexcept {
  say(line_of("heap: %s of %zu %s fails: out of memory\n", new_of(form), size, bytes_of(size)));
}

void delete_begins(std::uint32_t number, Form form, std::size_t live) noexcept {
  resume_line_steps(live);
  look_at_delete(number, form, live);
}

void null_delete(Form form, std::size_t live) noexcept {
  resume_line_steps(live);
  look_at_null_delete(form, live);
}

void released(const Block& released) noexcept {
  drawing_released(released);
  say_past_what_is_held(line_of("heap: %s #%u\n", delete_of(released.form), released.number));
  say_what_the_release_lost();
}

void at_exit(std::uint32_t oldest, bool preloaded) noexcept {
  // Ahead of the early return, so that the steps also end in a preloaded process that made no
  // block.
  stop_line_steps(nullptr);
  if (preloaded && blocks_made() == 0) {
    return;
  }
  look_at_exit();
  drawing_at_exit();
  // With `oldest` 0, 1 block made gives the singular line and 5 give "all 5 blocks were released";
  // with `oldest` 2 neither is said.
  if (blocks_made() == 0) {
    if (!preloaded) {
      say("heap: no block was made\n");
    }
  } else if (oldest == 0 && blocks_made() == 1) {
    say("heap: the 1 block was released\n");
  } else if (oldest == 0) {
    say(line_of("heap: all %u blocks were released\n", blocks_made()));
  }
  say_what_is_left(oldest);
}

}  // namespace

// Filled by position: `prepare` and `start` share a type, as do `made` and `released`, so a swap
// would still compile.
constexpr Tracing tracing_heap{prepare,       start,         new_begins,  made,
                               out_of_memory, delete_begins, null_delete, released,
                               free_a_chunk,  at_exit,       true};

}  // namespace checking_allocator
