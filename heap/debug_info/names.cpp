#include "names.hpp"

#include <dlfcn.h>

#include <cxxabi.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <elfutils/libdwfl.h>
#endif

#include "this_process.hpp"

namespace checking_allocator {

namespace {

std::array<char, 512> text{};

// `symbol` demangled, as C++ names it; null for none.
char* named(const char* symbol) noexcept {
  if (symbol == nullptr) {
    return nullptr;
  }
  int status = -1;
  // __cxa_demangle allocates with malloc(), which the heap does not record.
  // A name not mangled, as a C one, is as it is: alone, `g` would demangle
  // as the type __float128.
  char* demangled = std::strncmp(symbol, "_Z", 2) == 0
                        ? abi::__cxa_demangle(symbol, nullptr, nullptr, &status)
                        : nullptr;
  static_cast<void>(
      std::snprintf(text.data(), text.size(), "%s", status == 0 ? demangled : symbol));
  std::free(demangled);
  return text.data();
}

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW

// The module that `address` lies in, or that it follows: a module spans only
// the file it was mapped from, and the zeroed static storage past the file's
// end lies outside it.
struct Nearest {
  Dwarf_Addr address;
  Dwfl_Module* module;
  Dwarf_Addr start;
};

int nearer(Dwfl_Module* module, void** /*user*/, const char* /*name*/, Dwarf_Addr start,
           void* argument) {
  auto* nearest = static_cast<Nearest*>(argument);
  if (start <= nearest->address && (nearest->module == nullptr || start > nearest->start)) {
    *nearest = Nearest{nearest->address, module, start};
  }
  return DWARF_CB_OK;
}

const char* symbol_at(const void* address) noexcept {
  // The symbol tables, unlike dladdr(), name the program's own functions and
  // variables too.
  Dwfl* dwfl = this_process();
  if (dwfl == nullptr) {
    return nullptr;
  }
  Nearest nearest{reinterpret_cast<Dwarf_Addr>(address), nullptr, 0};
  nearest.module = dwfl_addrmodule(dwfl, nearest.address);
  if (nearest.module == nullptr) {
    static_cast<void>(dwfl_getmodules(dwfl, nearer, &nearest, 0));
  }
  if (nearest.module == nullptr) {
    return nullptr;
  }
  GElf_Sym symbol{};
  GElf_Word section = 0;
  const char* name = dwfl_module_addrsym(nearest.module, nearest.address, &symbol, &section);
  // The nearest symbol below an address need not be one that holds it.
  const bool inside = symbol.st_size == 0 || nearest.address < symbol.st_value + symbol.st_size;
  return inside ? name : nullptr;
}

#else

const char* symbol_at(const void* address) noexcept {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? info.dli_sname : nullptr;
}

#endif

}  // namespace

namespace {

// Cuts every `from` in `name` to `to`, which is no longer.
void cut(char* name, const char* from, const char* to) noexcept {
  const std::size_t from_length = std::strlen(from);
  const std::size_t to_length = std::strlen(to);
  for (char* at = std::strstr(name, from); at != nullptr; at = std::strstr(at + to_length, from)) {
    std::memmove(at + to_length, at + from_length, std::strlen(at + from_length) + 1);
    std::copy(to, to + to_length, at);
  }
}

}  // namespace

// A function named as the program writes it: without the tag the library's
// ABI adds to a function that returns a std::string, nor its inline
// namespaces, and std::string for the whole basic_string.
const char* function_name_at(const void* instruction) noexcept {
  char* name = named(symbol_at(instruction));
  if (name == nullptr) {
    return "?";
  }
  cut(name, "[abi:cxx11]", "");
  cut(name, "std::__cxx11::", "std::");
  cut(name, "std::__1::", "std::");
  cut(name, "std::basic_string<char, std::char_traits<char>, std::allocator<char> >",
      "std::string");
  return name;
}

const char* variable_name_at(const void* address) noexcept {
  const char* name = named(symbol_at(address));
  return name == nullptr ? "" : name;
}

}  // namespace checking_allocator
