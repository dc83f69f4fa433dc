#include "code_location.hpp"

#include <execinfo.h>

#include <array>

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace checking_allocator {

#ifndef CHECKING_ALLOCATOR_WITH_LIBDW

const char* code_location(const void* /*faulting*/) noexcept { return ""; }

#else

namespace {

constexpr const char* root = CHECKING_ALLOCATOR_SOURCE_ROOT "/";
constexpr const char* heap_sources = CHECKING_ALLOCATOR_SOURCE_ROOT "/heap/";

// The modules of this process, as they stand at the first fault.
Dwfl* this_process() noexcept {
  static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo,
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

bool starts_with(const char* text, const char* prefix) noexcept {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

std::array<char, 512> location{};

// The location of `address` when it lies in the project's own code.
bool locate(Dwfl* dwfl, Dwarf_Addr address) noexcept {
  Dwfl_Module* module = dwfl_addrmodule(dwfl, address);
  Dwfl_Line* line = module == nullptr ? nullptr : dwfl_module_getsrc(module, address);
  int line_number = 0;
  const char* file = line == nullptr
                         ? nullptr
                         : dwfl_lineinfo(line, nullptr, &line_number, nullptr, nullptr, nullptr);
  if (file == nullptr || !starts_with(file, root) || starts_with(file, heap_sources)) {
    return false;
  }
  const char* symbol = dwfl_module_addrname(module, address);
  int status = -1;
  char* demangled =
      symbol == nullptr ? nullptr : abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  // A name that is not mangled is C's, or main's, and carries no parameter list.
  static_cast<void>(std::snprintf(location.data(), location.size(), ", in %s%s at %s:%d",
                                  status == 0         ? demangled
                                  : symbol == nullptr ? "?"
                                                      : symbol,
                                  status == 0 ? "" : "()", file + std::strlen(root), line_number));
  std::free(demangled);
  return true;
}

}  // namespace

const char* code_location(const void* faulting) noexcept {
  Dwfl* dwfl = this_process();
  if (dwfl == nullptr) {
    return "";
  }
  // A fault the processor caught lies at the instruction itself; failing
  // that, or in any other case, the calls that led to here are searched.
  if (faulting != nullptr && locate(dwfl, reinterpret_cast<Dwarf_Addr>(faulting))) {
    return location.data();
  }
  std::array<void*, 64> frames{};
  const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
  for (int i = 0; i < count; ++i) {
    // A return address lies just past its call, which may end a line.
    auto address = reinterpret_cast<Dwarf_Addr>(frames[i]);
    if (frames[i] != faulting) {
      --address;
    }
    if (locate(dwfl, address)) {
      return location.data();
    }
  }
  return "";
}

#endif

void prepare_code_location() noexcept {
  // The first backtrace() loads the unwinder, which a fault's handler had
  // better not have to do.
  std::array<void*, 1> frame{};
  static_cast<void>(backtrace(frame.data(), 1));
}

}  // namespace checking_allocator
