#include "roots.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>

#include "exceptions.hpp"
#include "mappings.hpp"
#include "system/unwinder.hpp"

// Where the main thread's stack began; the program's arguments, its
// environment and the auxiliary vector lie past it.
// NOLINTNEXTLINE(bugprone-reserved-identifier): glibc's
extern "C" void* __libc_stack_end;

// <new> declares these only where the compiler has sized deallocation on,
// which clang 14 does not by default.
void operator delete(void* block, std::size_t size) noexcept;
void operator delete[](void* block, std::size_t size) noexcept;
void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept;
void operator delete[](void* block, std::size_t size, std::align_val_t alignment) noexcept;

// The stack and the segments are ranges of addresses, worked out as numbers.
// NOLINTBEGIN(performance-no-int-to-ptr)

namespace checking_allocator {

namespace {

// The registers that a function keeps across the calls it makes, by their
// numbers in the unwinder: the ones a caller may hold a pointer in while the
// heap runs. Every other register the caller has saved on its stack.
#if defined(__x86_64__)
constexpr std::array<int, 6> kept_registers{3, 6, 12, 13, 14, 15};  // rbx rbp r12-r15
#elif defined(__aarch64__)
constexpr std::array<int, 11> kept_registers{19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
#else
#define CHECKING_ALLOCATOR_NO_REGISTERS
constexpr std::array<int, 0> kept_registers{};
#endif

struct Frame {
  std::uintptr_t instruction;    // where the frame's function goes on
  std::uintptr_t stack_pointer;  // as it calls the next frame in; the frame lies above it
  std::array<std::uintptr_t, kept_registers.size()> registers;
};

constexpr std::size_t most_frames = 256;

struct Walk {
  std::array<Frame, most_frames> frames;
  std::size_t count;
};

Mapped<Walk> walk;                     // one, kept out of static storage
Mapped<std::uintptr_t> register_copy;  // the caller's, for the scan to read
std::size_t programs_first_frame = 0;  // in the last walk
std::uintptr_t stack_end = 0;
std::uintptr_t stack_top = 0;    // the end of the stack's mapping, past stack_end
std::uintptr_t stack_reach = 0;  // how far below its end the main stack may go

// The main thread's descriptor, which glibc keeps apart from its stack, with
// what pthread_setspecific() stores there for the first keys; its size is
// what glibc tells a debugger's thread library, 0 where it does not.
const unsigned char* main_descriptor = nullptr;
std::size_t main_descriptor_size = 0;

_Unwind_Reason_Code step(_Unwind_Context* context, void* walking) {
  Walk& w = *static_cast<Walk*>(walking);
  if (w.count == w.frames.size()) {
    return _URC_END_OF_STACK;
  }
  const _Unwind_Ptr instruction = unwinder().instruction(context);
  if (instruction == 0) {
    return _URC_END_OF_STACK;
  }
  Frame& frame = w.frames[w.count++];
  frame.instruction = instruction;
  // The unwinder's "CFA" of a frame is the stack pointer where it calls the
  // frame inside it: the top of that frame.
  frame.stack_pointer = unwinder().frame_address(context);
  std::transform(kept_registers.begin(), kept_registers.end(), frame.registers.begin(),
                 [context](int number) { return unwinder().register_value(context, number); });
  return _URC_NO_REASON;
}

// Every form of operator new and delete that a program may call; where the
// program did not replace one, it is the C++ runtime's, which calls the
// heap's. The outermost such frame is where the program's frames begin.
template <typename Function>
const void* address_of(Function function) noexcept {
  return reinterpret_cast<const void*>(function);
}

bool is_an_entry(const void* function) noexcept {
  using std::align_val_t;
  using std::nothrow_t;
  using std::size_t;
  using New = void* (*)(size_t);
  using NewNothrow = void* (*)(size_t, const nothrow_t&) noexcept;
  using NewAligned = void* (*)(size_t, align_val_t);
  using NewAlignedNothrow = void* (*)(size_t, align_val_t, const nothrow_t&) noexcept;
  // cppcheck-suppress cstyleCast ; a type, which cppcheck takes for a cast
  using Delete = void (*)(void*) noexcept;
  using DeleteSized = void (*)(void*, size_t) noexcept;
  using DeleteNothrow = void (*)(void*, const nothrow_t&) noexcept;
  using DeleteAligned = void (*)(void*, align_val_t) noexcept;
  using DeleteSizedAligned = void (*)(void*, size_t, align_val_t) noexcept;
  using DeleteAlignedNothrow = void (*)(void*, align_val_t, const nothrow_t&) noexcept;
  const std::array<const void*, 20> entries{
      address_of(static_cast<New>(&::operator new)),
      address_of(static_cast<New>(&::operator new[])),
      address_of(static_cast<NewNothrow>(&::operator new)),
      address_of(static_cast<NewNothrow>(&::operator new[])),
      address_of(static_cast<NewAligned>(&::operator new)),
      address_of(static_cast<NewAligned>(&::operator new[])),
      address_of(static_cast<NewAlignedNothrow>(&::operator new)),
      address_of(static_cast<NewAlignedNothrow>(&::operator new[])),
      address_of(static_cast<Delete>(&::operator delete)),
      address_of(static_cast<Delete>(&::operator delete[])),
      address_of(static_cast<DeleteSized>(&::operator delete)),
      address_of(static_cast<DeleteSized>(&::operator delete[])),
      address_of(static_cast<DeleteNothrow>(&::operator delete)),
      address_of(static_cast<DeleteNothrow>(&::operator delete[])),
      address_of(static_cast<DeleteAligned>(&::operator delete)),
      address_of(static_cast<DeleteAligned>(&::operator delete[])),
      address_of(static_cast<DeleteSizedAligned>(&::operator delete)),
      address_of(static_cast<DeleteSizedAligned>(&::operator delete[])),
      address_of(static_cast<DeleteAlignedNothrow>(&::operator delete)),
      address_of(static_cast<DeleteAlignedNothrow>(&::operator delete[])),
  };
  return std::any_of(entries.begin(), entries.end(),
                     [function](const void* entry) { return entry == function; });
}

// The frames from the caller of the heap outward, each from its stack pointer
// to its caller's, and the caller's registers.
bool add_stack(Mapped<Root>& roots) noexcept {
  if (!walk.reserve(1) || !register_copy.reserve(kept_registers.size())) {
    return false;
  }
  Walk& w = walk[0];
  w.count = 0;
  unwinder().backtrace(step, &w);
  // The innermost entry: past it, a new-handler that the heap calls back is
  // the program's frame, as is all that called the heap.
  std::size_t entry = w.count;
  for (std::size_t i = 0; i < w.count && entry == w.count; ++i) {
    // A return address may lie just past the function, after a last call.
    auto* instruction = reinterpret_cast<void*>(w.frames[i].instruction - 1);
    if (is_an_entry(unwinder().enclosing_function(instruction))) {
      entry = i;
    }
  }
  if (entry + 1 >= w.count || !on_main_stack(w.frames[entry + 1].stack_pointer)) {
    return false;
  }
  programs_first_frame = entry + 1;
  const Frame& caller = w.frames[entry + 1];
  std::copy(caller.registers.begin(), caller.registers.end(), register_copy.data());
  bool added = roots.push({reinterpret_cast<const unsigned char*>(register_copy.data()),
                           kept_registers.size() * sizeof(std::uintptr_t), Holder::Stack,
                           reinterpret_cast<const void*>(caller.instruction - 1), true});
  std::uintptr_t bottom = caller.stack_pointer;
  for (std::size_t i = entry + 1; i < w.count && bottom < stack_top; ++i) {
    // The outermost frame the unwinder knows takes the rest of the stack, up
    // to its top: the arguments, the environment and the auxiliary vector.
    const std::uintptr_t next = i + 1 < w.count ? w.frames[i + 1].stack_pointer : stack_top;
    const std::uintptr_t top = next < stack_top ? next : stack_top;
    if (top > bottom) {
      added =
          added &&
          roots.push({reinterpret_cast<const unsigned char*>(bottom), top - bottom, Holder::Stack,
                      reinterpret_cast<const void*>(w.frames[i].instruction - 1), false});
      bottom = top;
    }
  }
  return added;
}

// The part of a module's writable segments that the loader makes read-only
// once it has relocated them (RELRO), before any of the program's code runs:
// no block can be stored there.
struct Span {
  std::uintptr_t start;
  std::uintptr_t end;
};

Span read_only_after_loading(const dl_phdr_info& info) noexcept {
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    if (segment.p_type == PT_GNU_RELRO) {
      const std::uintptr_t start = info.dlpi_addr + segment.p_vaddr;
      return {start, start + segment.p_memsz};
    }
  }
  return {0, 0};
}

bool add_static(Mapped<Root>& roots, std::uintptr_t start, std::uintptr_t end) noexcept {
  return start >= end || roots.push({reinterpret_cast<const unsigned char*>(start), end - start,
                                     Holder::Static, nullptr, false});
}

bool starts_with(const char* text, const char* prefix) noexcept {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text != *prefix) {
      return false;
    }
  }
  return true;
}

// The C and C++ libraries, and every other that the system installed.
bool the_systems(const char* name) noexcept {
  return starts_with(name, "/usr/lib/") || starts_with(name, "/lib/") ||
         starts_with(name, "/usr/lib64/") || starts_with(name, "/lib64/");
}

// The heap's own shared library, whose storage holds only the heap's records.
bool the_heaps(const dl_phdr_info& info) noexcept {
  if (info.dlpi_name == nullptr || info.dlpi_name[0] == '\0') {
    return false;  // the program, which the heap may be linked into
  }
  const auto own = reinterpret_cast<std::uintptr_t>(&prepare_roots);
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    const std::uintptr_t start = info.dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && own >= start && own - start < segment.p_memsz) {
      return true;
    }
  }
  return false;
}

struct Modules {
  Mapped<Root>* roots;
  bool only_the_programs;  // leaving out the system's libraries
};

#if defined(__x86_64__)
constexpr std::uint32_t copy_relocation = R_X86_64_COPY;
#elif defined(__aarch64__)
constexpr std::uint32_t copy_relocation = R_AARCH64_COPY;
#else
#define CHECKING_ALLOCATOR_NO_COPY_RELOCATIONS
constexpr std::uint32_t copy_relocation = 0;
#endif

// The variables of the system's libraries that a program refers to, such as
// std::cout, are copied into the program's own static storage as it loads;
// they are the libraries' storage all the same.
struct Copies {
  std::array<Span, 64> spans;
  std::size_t count;
};

Copies copied_variables(const dl_phdr_info& info) noexcept {
  Copies copies{{}, 0};
  const ElfW(Dyn)* dynamic = nullptr;
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    if (info.dlpi_phdr[i].p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + info.dlpi_phdr[i].p_vaddr);
    }
  }
#ifdef CHECKING_ALLOCATOR_NO_COPY_RELOCATIONS
  dynamic = nullptr;
#endif
  if (dynamic == nullptr) {
    return copies;
  }
  // The loader may have relocated these addresses in place, or not.
  const auto address = [&info](std::uintptr_t pointer) {
    return pointer < info.dlpi_addr ? pointer + info.dlpi_addr : pointer;
  };
  const ElfW(Rela)* relocations = nullptr;
  std::size_t relocations_size = 0;
  const ElfW(Sym)* symbols = nullptr;
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_RELA) {
      relocations = reinterpret_cast<const ElfW(Rela)*>(address(entry->d_un.d_ptr));
    } else if (entry->d_tag == DT_RELASZ) {
      relocations_size = entry->d_un.d_val;
    } else if (entry->d_tag == DT_SYMTAB) {
      symbols = reinterpret_cast<const ElfW(Sym)*>(address(entry->d_un.d_ptr));
    }
  }
  if (relocations == nullptr || symbols == nullptr) {
    return copies;
  }
  for (std::size_t i = 0; i < relocations_size / sizeof(ElfW(Rela)); ++i) {
    const ElfW(Rela)& relocation = relocations[i];
    if (ELF64_R_TYPE(relocation.r_info) == copy_relocation && copies.count < copies.spans.size()) {
      const std::uintptr_t start = info.dlpi_addr + relocation.r_offset;
      copies.spans[copies.count++] = {start,
                                      start + symbols[ELF64_R_SYM(relocation.r_info)].st_size};
    }
  }
  std::sort(copies.spans.begin(), copies.spans.begin() + static_cast<std::ptrdiff_t>(copies.count),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  return copies;
}

// Static storage from `start` to `end`, leaving out the copies.
bool add_static_but(Mapped<Root>& roots, std::uintptr_t start, std::uintptr_t end,
                    const Copies& copies) noexcept {
  for (std::size_t i = 0; i < copies.count && start < end; ++i) {
    const Span& copy = copies.spans[i];
    if (copy.end <= start || copy.start >= end) {
      continue;
    }
    if (!add_static(roots, start, copy.start)) {
      return false;
    }
    start = std::max(start, copy.end);
  }
  return add_static(roots, start, end);
}

// Every writable segment that a module was loaded with (.data, .bss and the
// like), and the module's thread-local storage in this thread.
int add_module(dl_phdr_info* info, std::size_t /*size*/, void* adding) {
  const Modules& modules = *static_cast<Modules*>(adding);
  auto& roots = *modules.roots;
  const char* name = info->dlpi_name == nullptr ? "" : info->dlpi_name;
  if (the_heaps(*info) || (modules.only_the_programs && the_systems(name))) {
    return 0;
  }
  const Span read_only = read_only_after_loading(*info);
  const Copies copies = modules.only_the_programs ? copied_variables(*info) : Copies{{}, 0};
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W) != 0) {
      const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
      const std::uintptr_t end = start + segment.p_memsz;
      // What lies before the read-only part, and what lies after it.
      const std::uintptr_t before = std::min(end, std::max(start, read_only.start));
      const std::uintptr_t after = std::max(start, std::min(end, read_only.end));
      const bool added = read_only.start >= read_only.end
                             ? add_static_but(roots, start, end, copies)
                             : add_static_but(roots, start, before, copies) &&
                                   add_static_but(roots, after, end, copies);
      if (!added) {
        return 1;
      }
    } else if (segment.p_type == PT_TLS && info->dlpi_tls_data != nullptr) {
      if (!roots.push({static_cast<const unsigned char*>(info->dlpi_tls_data), segment.p_memsz,
                       Holder::ThreadLocal, nullptr, false})) {
        return 1;
      }
    }
  }
  return 0;
}

bool add_main_descriptor(Mapped<Root>& roots) noexcept {
  return main_descriptor_size == 0 ||
         roots.push({main_descriptor, main_descriptor_size, Holder::ThreadLocal, nullptr, false});
}

bool add_exceptions(Mapped<Root>& roots) noexcept {
  std::size_t count = 0;
  const ExceptionObject* alive = exceptions_alive(count);
  if (alive == nullptr) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!roots.push({alive[i].start, alive[i].size, Holder::Exception, nullptr, false})) {
      return false;
    }
  }
  return true;
}

// Reads the system's list of this process's mappings a line at a time: each
// starts "start-end ", in hexadecimal, and the rest is skipped.
struct MapsReader {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  enum class Part { Start, End, Rest } part = Part::Start;

  // Whether character `c` ends the addresses of a line.
  bool read(char c) noexcept {
    if (c == '\n') {
      part = Part::Start;
      start = end = 0;
      return false;
    }
    if (part == Part::Rest) {
      return false;
    }
    if (c == '-' || c == ' ') {
      const bool ended = part == Part::End;
      part = part == Part::Start ? Part::End : Part::Rest;
      return ended;
    }
    const int digit = c <= '9' ? c - '0' : c - 'a' + 10;
    std::uintptr_t& number = part == Part::Start ? start : end;
    number = number * 16 + static_cast<std::uintptr_t>(digit);
    return false;
  }
};

// The end of the mapping that holds `address`, read without allocating;
// `address` where not found.
std::uintptr_t end_of_mapping(std::uintptr_t address) noexcept {
  const int file = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    return address;
  }
  std::array<char, 4096> chunk{};
  MapsReader reader;
  std::uintptr_t found = address;
  while (found == address) {
    const ssize_t got = read(file, chunk.data(), chunk.size());
    if (got <= 0) {
      break;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
      if (reader.read(chunk[i]) && reader.start <= address && address < reader.end) {
        found = reader.end;
      }
    }
  }
  close(file);
  return found;
}

}  // namespace

void prepare_roots() noexcept {
  // At start-up, on the main thread.
  const auto* descriptor_size =
      static_cast<const std::uint32_t*>(dlsym(RTLD_DEFAULT, "_thread_db_sizeof_pthread"));
  main_descriptor_size = descriptor_size == nullptr ? 0 : *descriptor_size;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): glibc's pthread_t is the descriptor's address
  main_descriptor = reinterpret_cast<const unsigned char*>(pthread_self());
  stack_end = reinterpret_cast<std::uintptr_t>(__libc_stack_end);
  stack_top = end_of_mapping(stack_end);
  rlimit limit{};
  // A stack of its own, as a coroutine's, lies farther off than the main
  // stack may grow; the heap does not look from there.
  constexpr std::uintptr_t most_reach = std::uintptr_t{1} << 30;
  stack_reach = getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
                        limit.rlim_cur > most_reach
                    ? most_reach
                    : limit.rlim_cur;
}

int calls_of_the_last_look(void** returns, int most) noexcept {
  if (walk.capacity() == 0) {
    return 0;
  }
  const Walk& w = walk[0];
  int count = 0;
  for (std::size_t i = programs_first_frame; i < w.count && count < most; ++i) {
    returns[count++] = reinterpret_cast<void*>(w.frames[i].instruction);
  }
  return count;
}

bool find_roots(Mapped<Root>& roots, bool at_exit) noexcept {
  roots.clear();
  if (walk.capacity() > 0) {
    walk[0].count = 0;
  }
#ifdef CHECKING_ALLOCATOR_NO_REGISTERS
  return false;
#endif
  if (stack_end == 0 || (!at_exit && !add_stack(roots))) {
    return false;
  }
  Modules modules{&roots, false};
  return dl_iterate_phdr(add_module, &modules) == 0 && add_main_descriptor(roots) &&
         add_exceptions(roots) && add_mappings(roots);
}

std::uintptr_t main_stack_top() noexcept { return stack_top; }

bool on_main_stack(std::uintptr_t address) noexcept {
  return getpid() == gettid() && address <= stack_end && stack_end - address <= stack_reach;
}

bool find_roots_at_exit(Mapped<Root>& programs, Mapped<Root>& all) noexcept {
  programs.clear();
  all.clear();
  Modules only_programs{&programs, true};
  Modules every_module{&all, false};
  return stack_end != 0 && dl_iterate_phdr(add_module, &only_programs) == 0 &&
         add_exceptions(programs) && add_mappings(programs) &&
         dl_iterate_phdr(add_module, &every_module) == 0 && add_main_descriptor(all) &&
         add_exceptions(all) && add_mappings(all);
}

}  // namespace checking_allocator

// NOLINTEND(performance-no-int-to-ptr)
