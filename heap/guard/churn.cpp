/*
 * Counts releases of the newest live block in a row; from churn_run on, pages are rationed until a
 * release of an older block resets both counts.
 */
#include "churn.hpp"

#include <cstddef>

#include "report.hpp"

namespace checking_allocator {

namespace {

std::size_t newest_released_in_a_row = 0;
std::size_t made_in_the_churn = 0;
// Stays set when a run ends, so later runs are not announced.
bool said = false;

}  // namespace

bool churn_leaves_pages() noexcept {
  if (newest_released_in_a_row < churn_run) {
    return true;
  }
  if (!said) {
    said = true;
    say(
        line_of("heap: %zu blocks in a row were each released while the newest alive, so until "
                "that run ends only one block in %zu goes on pages, and the others get guard "
                "bytes\n",
                churn_run, pages_one_in));
  }
  // Tested before the increment: calls 0, 16 and 32 of the churn get pages.
  return made_in_the_churn++ % pages_one_in == 0;
}

void churn_counts_release(const Block& released) noexcept {
  if (released.newer == 0) {
    ++newest_released_in_a_row;
  } else {
    newest_released_in_a_row = 0;
    made_in_the_churn = 0;
  }
}

}  // namespace checking_allocator
