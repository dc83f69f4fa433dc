/*
 * Builds one libdwfl session on the running process, which callers share and must not end.
 */
#include "this_process.hpp"

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <unistd.h>

namespace checking_allocator {

Dwfl* this_process() noexcept {
  // Static, since the session keeps a pointer to it.
  static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo,
                                           nullptr, nullptr};
  static Dwfl* dwfl = nullptr;
  if (dwfl == nullptr) {
    dwfl = dwfl_begin(&callbacks);
    if (dwfl != nullptr && (dwfl_linux_proc_report(dwfl, getpid()) != 0 ||
                            dwfl_report_end(dwfl, nullptr, nullptr) != 0)) {
      // A half-read session is dropped, so the next call tries again.
      dwfl_end(dwfl);
      dwfl = nullptr;
    }
  }
  return dwfl;
}

}  // namespace checking_allocator

#endif
