#include "code_location.hpp"

#include <execinfo.h>

#include <array>

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cxxabi.h>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

#include "scopes.hpp"
#include "this_process.hpp"

namespace checking_allocator {

#ifndef CHECKING_ALLOCATOR_WITH_LIBDW

const char* code_location(const void* /*faulting*/) noexcept { return ""; }

const char* line_location(const void* /*instruction*/) noexcept { return ""; }

const char* code_location_of_calls(void* const* /*returns*/, int /*count*/) noexcept { return ""; }

#else

namespace {

constexpr const char* source_root = CHECKING_ALLOCATOR_SOURCE_ROOT;
// The heap's own sources, from the project's root, each ended by a colon; a
// program beside them, as in heap/benchmark, is the program's own.
constexpr const char* heap_files = CHECKING_ALLOCATOR_HEAP_FILES ":";
// The one the build generates, the page's head, which a build with
// AddressSanitizer gives code of its own, the constructor that registers its
// data.
constexpr const char* generated_heap_file = CHECKING_ALLOCATOR_GENERATED_FILE;

bool starts_with(const char* text, const char* prefix) noexcept {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool one_of_the_heaps(const char* file) noexcept {
  if (std::strcmp(file, generated_heap_file) == 0) {
    return true;
  }
  const std::size_t root = std::strlen(source_root);
  if (!starts_with(file, source_root) || file[root] != '/') {
    return false;
  }
  const char* name = file + root + 1;
  const std::size_t length = std::strlen(name);
  for (const char* entry = heap_files; *entry != '\0';) {
    const char* end = std::strchr(entry, ':');
    if (static_cast<std::size_t>(end - entry) == length && std::strncmp(entry, name, length) == 0) {
      return true;
    }
    entry = end + 1;
  }
  return false;
}

bool own_file(const char* file) noexcept {
  return !one_of_the_heaps(file) && !starts_with(file, "/usr/include/") &&
         !starts_with(file, "/usr/lib/");
}

// Whether the `size` bytes at `part` are `name`.
bool is(const char* part, std::size_t size, const char* name) noexcept {
  return size == std::strlen(name) && std::strncmp(part, name, size) == 0;
}

// Takes the last part, and the slash before it, off the `length` bytes of
// `path`, unless that part is ".." itself.
bool drop_last_part(const char* path, std::size_t& length) noexcept {
  std::size_t start = length;
  while (start > 0 && path[start - 1] != '/') {
    --start;
  }
  if (is(path + start, length - start, "..")) {
    return false;
  }
  length = start > 0 ? start - 1 : 0;
  return true;
}

// `file` with each "." and each "dir/.." left out, as clang names the headers
// it finds through its own directory: "/usr/bin/../lib/gcc/...". Too long a
// path comes back as it is. The text lives until the next call.
const char* without_dots(const char* file) noexcept {
  static std::array<char, 4096> path{};
  const bool from_the_root = file[0] == '/';
  std::size_t length = 0;
  for (const char* part = file; *part != '\0';) {
    const char* end = std::strchr(part, '/');
    const std::size_t size =
        end == nullptr ? std::strlen(part) : static_cast<std::size_t>(end - part);
    const bool dot_dot = is(part, size, "..");
    const bool dropped = dot_dot && length > 0 && drop_last_part(path.data(), length);
    // Above the root is the root.
    if (!dropped && size > 0 && !is(part, size, ".") && !(dot_dot && from_the_root)) {
      if (length + size + 2 > path.size()) {
        return file;
      }
      if (length > 0 || from_the_root) {
        path[length++] = '/';
      }
      std::memcpy(path.data() + length, part, size);
      length += size;
    }
    part += end == nullptr ? size : size + 1;
  }
  if (length == 0 && from_the_root) {
    path[length++] = '/';
  }
  path[length] = '\0';
  return path.data();
}

// `file` from the current directory where it lies under it, else as the
// compiler recorded it.
const char* as_named(const char* file) noexcept {
  static std::array<char, 4096> directory{};
  if (getcwd(directory.data(), directory.size()) == nullptr) {
    return file;
  }
  const std::size_t length = std::strlen(directory.data());
  if (std::strncmp(file, directory.data(), length) == 0 && file[length] == '/') {
    return file + length + 1;
  }
  return file;
}

// The name of an inlined function, as its symbol would have said it, from the
// function it is a copy of.
const char* mangled_name_of(Dwarf_Die* inlined) noexcept {
  Dwarf_Attribute attribute{};
  const char* name =
      dwarf_formstring(dwarf_attr_integrate(inlined, DW_AT_linkage_name, &attribute));
  return name != nullptr ? name : dwarf_diename(inlined);
}

std::array<char, 512> location{};

// ", in ... at file:line"; the function is named by its symbol, unless the
// place lies in a function inlined there.
void write_location(Dwfl_Module* module, Dwarf_Addr address, Dwarf_Die* inlined, const char* file,
                    int line_number) noexcept {
  const char* symbol =
      inlined != nullptr ? mangled_name_of(inlined) : dwfl_module_addrname(module, address);
  int status = -1;
  // Only a mangled name demangles: `g` alone would as the type __float128.
  char* demangled = symbol == nullptr || std::strncmp(symbol, "_Z", 2) != 0
                        ? nullptr
                        : abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  // A name that is not mangled is C's, or main's, and carries no parameter list.
  static_cast<void>(std::snprintf(location.data(), location.size(), ", in %s%s at %s:%d",
                                  status == 0         ? demangled
                                  : symbol == nullptr ? "?"
                                                      : symbol,
                                  status == 0 ? "" : "()", as_named(file), line_number));
  std::free(demangled);
}

// The location of `address` when it lies in the program's own code. Where
// the compiler inlined a function there, the address lies in the inlined
// function's lines, and each inlined function was called from a line of the
// one around it: the first of these that is the program's own is named.
bool locate(Dwfl* dwfl, Dwarf_Addr address) noexcept {
  Dwfl_Module* module = dwfl_addrmodule(dwfl, address);
  if (module == nullptr || the_systems(module)) {
    return false;
  }
  Dwfl_Line* line = dwfl_module_getsrc(module, address);
  int line_number = 0;
  const char* file = line == nullptr
                         ? nullptr
                         : dwfl_lineinfo(line, nullptr, &line_number, nullptr, nullptr, nullptr);
  if (file == nullptr) {
    return false;
  }
  file = without_dots(file);
  Scopes scopes;
  static_cast<void>(scopes_at(address, scopes));
  Dwarf_Files* files = nullptr;
  std::size_t file_count = 0;
  for (int scope = 0;;) {
    while (scope < scopes.count && !is_function(scopes.dies[static_cast<std::size_t>(scope)])) {
      ++scope;
    }
    Dwarf_Die* function =
        scope < scopes.count ? &scopes.dies[static_cast<std::size_t>(scope)] : nullptr;
    const bool inlined = function != nullptr && dwarf_tag(function) == DW_TAG_inlined_subroutine;
    if (own_file(file)) {
      write_location(module, address, inlined ? function : nullptr, file, line_number);
      return true;
    }
    Dwarf_Attribute attribute{};
    Dwarf_Word call_file = 0;
    Dwarf_Word call_line = 0;
    if (!inlined ||
        dwarf_formudata(dwarf_attr(function, DW_AT_call_file, &attribute), &call_file) != 0 ||
        dwarf_formudata(dwarf_attr(function, DW_AT_call_line, &attribute), &call_line) != 0 ||
        (files == nullptr && dwarf_getsrcfiles(scopes.unit.die, &files, &file_count) != 0)) {
      return false;
    }
    file = dwarf_filesrc(files, call_file, nullptr, nullptr);
    if (file == nullptr) {
      return false;
    }
    file = without_dots(file);
    line_number = static_cast<int>(call_line);
    ++scope;
  }
}

}  // namespace

bool the_systems(Dwfl_Module* module) noexcept {
  const char* name =
      dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return name != nullptr && (starts_with(name, "/usr/lib/") || starts_with(name, "/lib/") ||
                             starts_with(name, "/usr/lib64/") || starts_with(name, "/lib64/"));
}

bool the_programs_own(const char* file) noexcept { return own_file(without_dots(file)); }

const char* line_location(const void* instruction) noexcept {
  Dwfl* dwfl = this_process();
  return dwfl != nullptr && locate(dwfl, reinterpret_cast<Dwarf_Addr>(instruction))
             ? location.data()
             : "";
}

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

const char* code_location_of_calls(void* const* returns, int count) noexcept {
  Dwfl* dwfl = this_process();
  if (dwfl == nullptr) {
    return "";
  }
  for (int i = 0; i < count; ++i) {
    if (locate(dwfl, reinterpret_cast<Dwarf_Addr>(returns[i]) - 1)) {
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
