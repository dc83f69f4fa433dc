#include "this_process.hpp"

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <unistd.h>

namespace checking_allocator {

namespace {

// Where a module's debug information lies when its own file has none: by its
// build ID in the system's tree of debug files, and, for a module of the
// program's own with a debug link, also where that link points. libdw's
// standard search would go on to ask a debuginfod server, and the client it
// loads for that brings some thirty libraries into the process, whose static
// storage every look would then read. The heap needs no line of the system's
// libraries, nor of the vdso, which has no file.
int find_debug_information(Dwfl_Module* module, void** user, const char* name, Dwarf_Addr base,
                           const char* file, const char* debug_link, GElf_Word crc, char** found) {
  const int by_build_id =
      dwfl_build_id_find_debuginfo(module, user, name, base, file, debug_link, crc, found);
  if (by_build_id >= 0 || file == nullptr || debug_link == nullptr || the_systems(module)) {
    return by_build_id;
  }
  return dwfl_standard_find_debuginfo(module, user, name, base, file, debug_link, crc, found);
}

}  // namespace

Dwfl* this_process() noexcept {
  static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, find_debug_information,
                                           nullptr, nullptr};
  static Dwfl* dwfl = nullptr;
  if (dwfl == nullptr) {
    dwfl = dwfl_begin(&callbacks);
    if (dwfl != nullptr && (dwfl_linux_proc_report(dwfl, getpid()) != 0 ||
                            dwfl_report_end(dwfl, nullptr, nullptr) != 0)) {
      dwfl_end(dwfl);
      dwfl = nullptr;
    }
  }
  return dwfl;
}

}  // namespace checking_allocator

#endif
