// Where a program makes and releases one block after another, each released
// while it is the newest alive, as a loop that makes and drops a small object
// does, most of the cost of a block on pages is the system calls that open and
// close its pages. Past a long run of such releases, only one block in
// `pages_one_in` goes on pages, and the others get guard bytes only, until a
// release breaks the run; the heap says so once. A mistake made in such a loop
// is made on every pass, so the passes on pages still stop it at the access.
#ifndef CHECKING_ALLOCATOR_CHURN_HPP
#define CHECKING_ALLOCATOR_CHURN_HPP

#include <cstddef>

#include "blocks.hpp"

namespace checking_allocator {

constexpr std::size_t churn_run = 65536;
constexpr std::size_t pages_one_in = 16;

// Whether the block about to be made may go on pages.
bool churn_leaves_pages() noexcept;

// Counts a release, before `released` is taken off the live blocks.
void churn_counts_release(const Block& released) noexcept;

}  // namespace checking_allocator

#endif
