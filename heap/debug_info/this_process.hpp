// The modules of this process and their debug information, as elfutils'
// libdwfl reads them: read once, at the first question, and shared by the
// parts that name a line of code or a variable.
#ifndef CHECKING_ALLOCATOR_THIS_PROCESS_HPP
#define CHECKING_ALLOCATOR_THIS_PROCESS_HPP

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <elfutils/libdwfl.h>

namespace checking_allocator {

// The modules as they stand at the first call; null where they cannot be read.
Dwfl* this_process() noexcept;

// A library the system installed, under /usr/lib or /lib, whose code the
// program only calls.
bool the_systems(Dwfl_Module* module) noexcept;

}  // namespace checking_allocator

#endif

#endif
