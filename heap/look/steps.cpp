#include "steps.hpp"

#include <cpuid.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dead_words.hpp"
#include "debug_info/code_location.hpp"
#include "debug_info/frame_slots.hpp"
#include "debug_info/statements.hpp"
#include "losses.hpp"
#include "report.hpp"
#include "roots.hpp"
#include "signal_calls.hpp"
#include "system/lock.hpp"
#include "system/mapped.hpp"
#include "system/unwinder.hpp"

// NOLINTNEXTLINE(bugprone-reserved-identifier): glibc's
extern "C" void* __libc_stack_end;

// The words just below the stack pointer are the program's, gone or in its
// red zone, which a sanitizer calls out of bounds.
#if defined(__GNUC__) || defined(__clang__)
#define CHECKING_ALLOCATOR_READS_THE_STACK __attribute__((no_sanitize("address", "undefined")))
#else
#define CHECKING_ALLOCATOR_READS_THE_STACK
#endif

// Traps are set at addresses of code, worked out as numbers.
// NOLINTBEGIN(performance-no-int-to-ptr)

namespace checking_allocator {

namespace {

bool stepping = false;
LineListener line_listener = nullptr;

}  // namespace

void listen_to_line_steps(LineListener listener) noexcept { line_listener = listener; }

}  // namespace checking_allocator

#if defined(__x86_64__) && defined(CHECKING_ALLOCATOR_WITH_LIBDW)

namespace checking_allocator {

namespace {

// What a trap is set for: the start of a statement, main's first
// instruction, where main returns to, or more than one of these.
enum Kind : unsigned char {
  Line = 1,
  MainEntry = 2,
  MainReturn = 4,
  ValueKnown = 8,       // whether its function returns a value is known
  ReturnsNothing = 16,  // and it returns none
  BuildKnown = 32,      // whether its code was optimized is known
  Optimized = 64,       // and it was
  SlotsKnown = 128      // the stack slots of its variables out of scope are known
};

struct Trap {
  std::uintptr_t address;
  unsigned char original;  // the byte the trap instruction took the place of
  unsigned char kinds;
  std::uint16_t slot_count;  // of out_of_scope, from first_slot: the frame's base, then slots
  std::uint32_t first_slot;
};

constexpr unsigned char trap_instruction = 0xCC;  // int3

Mapped<Trap> traps;                     // in order of address
Mapped<Trap> merging;                   // for traps added to those
Mapped<std::uintptr_t> modules_done;    // the start of each module whose lines have traps
Mapped<Root> roots;                     // of the look at a step
Mapped<std::uintptr_t> register_words;  // the stopped line's registers
Mapped<Slot> out_of_scope;              // for each trap whose function has such slots
std::size_t steps = 0;
std::uintptr_t previous_line = 0;  // the last step's address
bool main_returns_known = false;
unsigned long long modules_added = 0;
unsigned long long modules_taken_out = 0;
std::uintptr_t stack_end = 0;

// The trap last stopped at, whose original byte is back in place so that the
// program runs on through it; the next trap stopped at puts it back in. A
// single step of the instruction with the processor's trap flag would cost a
// second trap at every line, the dearer of the two where the system runs in a
// virtual machine. 0 for none.
std::uintptr_t stopped_at = 0;

std::uintptr_t page_size() noexcept {
  static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// The one page of code left writable between steps, so that a loop on one
// page costs no call into the system at each turn; 0 for none. Only one is,
// and only while the heap steps.
std::uintptr_t open_page = 0;

void close_code() noexcept {
  if (open_page != 0) {
    static_cast<void>(
        system_mprotect(reinterpret_cast<void*>(open_page), page_size(), PROT_READ | PROT_EXEC));
    open_page = 0;
  }
}

// Makes the page of `address` the writable one.
bool open_code(std::uintptr_t address) noexcept {
  const std::uintptr_t page = address & ~(page_size() - 1);
  if (page == open_page) {
    return true;
  }
  close_code();
  if (system_mprotect(reinterpret_cast<void*>(page), page_size(),
                      PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
    return false;
  }
  open_page = page;
  return true;
}

// Whether the traps of lines are out for a while, as the heap no longer looks
// at every call (losses.hpp): a step would cost a trap, and seldom find a look
// due. The traps of main's entry and return stay in.
bool paused = false;

bool armed(const Trap& trap) noexcept {
  return !paused || (trap.kinds & (MainEntry | MainReturn)) != 0;
}

// Writes each trap of `first` to `last` that lies on the page of `first`,
// with the trap instruction where it is armed and `set`, or the original
// byte, and returns the next.
const Trap* write_page(const Trap* first, const Trap* last, bool set) noexcept {
  const std::uintptr_t page = first->address & ~(page_size() - 1);
  const Trap* end = first;
  while (end != last && (end->address & ~(page_size() - 1)) == page) {
    ++end;
  }
  auto* start = reinterpret_cast<void*>(page);
  const bool open = page == open_page;
  // A page that is no longer mapped, as of a module unloaded, keeps nothing.
  if (open || system_mprotect(start, page_size(), PROT_READ | PROT_WRITE | PROT_EXEC) == 0) {
    for (const Trap* trap = first; trap != end; ++trap) {
      *reinterpret_cast<volatile unsigned char*>(trap->address) =
          set && armed(*trap) ? trap_instruction : trap->original;
    }
    if (!open) {
      static_cast<void>(system_mprotect(start, page_size(), PROT_READ | PROT_EXEC));
    }
  }
  return end;
}

void write_traps(const Trap* first, const Trap* last, bool set) noexcept {
  while (first != last) {
    first = write_page(first, last, set);
  }
}

Trap* trap_at(std::uintptr_t address) noexcept {
  Trap* first = traps.data();
  Trap* last = first + traps.size();
  Trap* found = std::lower_bound(
      first, last, address, [](const Trap& trap, std::uintptr_t a) { return trap.address < a; });
  return found != last && found->address == address ? found : nullptr;
}

// Puts the traps added at the end in order among the others, one trap to an
// address, and sets them.
void sort_in(std::size_t first_new) noexcept {
  Trap* all = traps.data();
  std::sort(all + first_new, all + traps.size(),
            [](const Trap& a, const Trap& b) { return a.address < b.address; });
  std::size_t kept = first_new;
  for (std::size_t i = first_new; i < traps.size(); ++i) {
    if (kept > first_new && all[kept - 1].address == all[i].address) {
      all[kept - 1].kinds |= all[i].kinds;
    } else {
      all[kept++] = all[i];
    }
  }
  while (traps.size() > kept) {
    traps.pop();
  }
  write_traps(all + first_new, all + kept, true);
  // Merged by hand: the standard library's merge takes its buffer from the
  // heap itself.
  if (first_new == 0 || !merging.reserve(kept)) {
    return;
  }
  Trap* merged = merging.data();
  std::merge(all, all + first_new, all + first_new, all + kept, merged,
             [](const Trap& a, const Trap& b) { return a.address < b.address; });
  std::copy(merged, merged + kept, all);
}

bool add_trap(std::uintptr_t address, unsigned char kinds) noexcept {
  const unsigned char original = *reinterpret_cast<const unsigned char*>(address);
  // The program's own int3 is its own: a trap there would stop at it for
  // ever, its original byte a trap too, and it ends the program as it would
  // without the heap.
  if (original == trap_instruction) {
    return true;
  }
  return traps.push({address, original, kinds, 0, 0});
}

bool done_already(std::uintptr_t start) noexcept {
  const std::uintptr_t* first = modules_done.data();
  return std::find(first, first + modules_done.size(), start) != first + modules_done.size();
}

bool new_module(std::uintptr_t start) noexcept {
  return !done_already(start) && modules_done.push(start);
}

bool add_line(std::uintptr_t address) noexcept { return add_trap(address, Line); }

bool add_main_entry(std::uintptr_t address) noexcept { return add_trap(address, MainEntry); }

// Optimized code keeps a variable in a register, or nowhere, for part of its
// scope, and merges, moves or leaves out lines: the steps stop at fewer lines
// than the source has, and a block whose last pointer went may be found only
// later. Said once for each module as its steps are set, where the compiler
// recorded its flags; not a loss, nor a word of one.
void say_built_with_optimization(const char* name) noexcept {
  const char* slash = std::strrchr(name, '/');
  say_at_start(
      line_of("heap: %.80s was built with optimization, so some of its lines are merged"
              " or left out and some variables have no value at a line; -O0 keeps them"
              " all\n",
              slash == nullptr ? name : slash + 1));
}

// The span of the program's own code that the traps of lines lie in.
std::uintptr_t own_code_start = UINTPTR_MAX;
std::uintptr_t own_code_end = 0;

// A trap at every row that starts a statement of the program's own files, in
// the modules not done yet.
void add_modules() noexcept {
  const std::size_t first_new = traps.size();
  read_statements(new_module, add_line, add_main_entry, say_built_with_optimization);
  for (std::size_t i = first_new; i < traps.size(); ++i) {
    if ((traps[i].kinds & Line) != 0) {
      own_code_start = std::min(own_code_start, traps[i].address);
      own_code_end = std::max(own_code_end, traps[i].address + 1);
    }
  }
  sort_in(first_new);
}

int count_modules(dl_phdr_info* info, std::size_t size, void* /*argument*/) {
  if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
    modules_added = info->dlpi_adds;
    modules_taken_out = info->dlpi_subs;
  }
  return 1;  // the counts are the same in every module's
}

bool under_a_debugger() noexcept {
  const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    return false;
  }
  std::array<char, 4096> status{};
  const ssize_t got = read(file, status.data(), status.size() - 1);
  close(file);
  const char* tracer = got > 0 ? std::strstr(status.data(), "TracerPid:") : nullptr;
  return tracer != nullptr && std::strtol(tracer + std::strlen("TracerPid:"), nullptr, 10) != 0;
}

// Whether the function that the trap at `address` lies in returns nothing, as
// a constructor or a void function does; then what it leaves in the
// registers that return a value is gone too once it returns.
bool returns_nothing(std::uintptr_t address) noexcept {
  Trap* trap = trap_at(address);
  if (trap == nullptr) {
    return false;
  }
  if ((trap->kinds & ValueKnown) == 0) {
    trap->kinds |= ValueKnown | (returns_nothing_at(address) ? ReturnsNothing : 0);
  }
  return (trap->kinds & ReturnsNothing) != 0;
}

// Whether the code of the trap at `address` was built with optimization;
// without it, a value a call returns is stored by the instructions that
// follow the call in the same line, so a line that starts right where a call
// returns has dropped that value.
bool optimized(std::uintptr_t address) noexcept {
  Trap* trap = trap_at(address);
  if (trap == nullptr) {
    return true;
  }
  if ((trap->kinds & BuildKnown) == 0) {
    trap->kinds |= BuildKnown | (optimized_at(address) ? Optimized : 0);
  }
  return (trap->kinds & Optimized) != 0;
}

// Finds, once for the trap, the slots of its function's frame that belong to
// variables out of scope there, and keeps them in out_of_scope, the frame's
// base first.
void find_slots_out_of_scope(Trap& trap) noexcept {
  trap.kinds |= SlotsKnown;
  Slot base{};
  Slots words{};
  const std::size_t dead = slots_out_of_scope_at(trap.address, base, words);
  const std::size_t first = out_of_scope.size();
  bool kept = dead > 0 && out_of_scope.push(base);
  for (std::size_t i = 0; kept && i < dead; ++i) {
    kept = out_of_scope.push(words[i]);
  }
  if (kept) {
    trap.first_slot = static_cast<std::uint32_t>(first);
    trap.slot_count = static_cast<std::uint16_t>(dead + 1);
  }
}

// The trap at `address` where its function's frame has slots of variables
// out of scope there, or null. Only code built without optimization keeps
// each variable in one slot for the whole function, at an offset from the
// frame base.
const Trap* slots_out_of_scope(std::uintptr_t address) noexcept {
  Trap* trap = trap_at(address);
  if (trap == nullptr || optimized(address)) {
    return nullptr;
  }
  if ((trap->kinds & SlotsKnown) == 0) {
    find_slots_out_of_scope(*trap);
  }
  return trap->slot_count == 0 ? nullptr : trap;
}

// Whether the function of `instruction` has called another: then the word
// below the stack pointer holds the address that call returned to, in this
// function, and what lies below is that callee's frame, gone. Otherwise the
// function may keep its variables there, in the red zone.
CHECKING_ALLOCATOR_READS_THE_STACK
bool calls_others(const void* instruction, std::uintptr_t stack_pointer) noexcept {
  const auto returned_to = *reinterpret_cast<const std::uintptr_t*>(stack_pointer - 8);
  const void* function = unwinder().enclosing_function(const_cast<void*>(instruction));
  return function != nullptr && returned_to > 1 &&
         unwinder().enclosing_function(reinterpret_cast<void*>(returned_to - 1)) == function;
}

bool push_stack_part(const void* instruction, std::uintptr_t from, std::uintptr_t to,
                     Use use) noexcept {
  return from >= to || roots.push({reinterpret_cast<const unsigned char*>(from), to - from,
                                   Holder::Stack, instruction, false, use});
}

// The slots of variables out of scope, from the trap's frame base at
// `frame_base`, left out of the sorted frame.
void leave_out(FrameWords& frame, const Trap& trap, std::uintptr_t frame_base) noexcept {
  const Slot* base = out_of_scope.data() + trap.first_slot;
  for (const Slot* dead = base + 1; dead != base + trap.slot_count; ++dead) {
    const std::uintptr_t start = frame_base + static_cast<std::uintptr_t>(dead->offset);
    for (std::uintptr_t at = std::max(start, frame.bottom); at < start + dead->size;
         at += sizeof(std::uintptr_t)) {
      const std::size_t word = (at - frame.bottom) / sizeof(std::uintptr_t);
      if (word < frame.count) {
        frame.words[word] = Word::LeftOut;
      }
    }
  }
}

// The sorted frame's words, in runs of one kind.
bool push_sorted(const void* instruction, const FrameWords& frame) noexcept {
  for (std::size_t i = 0; i < frame.count;) {
    std::size_t end = i;
    while (end < frame.count && frame.words[end] == frame.words[i]) {
      ++end;
    }
    const Word word = frame.words[i];
    const Use use = word == Word::Dead       ? Use::No
                    : word == Word::Doubtful ? Use::Perhaps
                                             : Use::Sure;
    if (word != Word::LeftOut &&
        !push_stack_part(instruction, frame.bottom + i * sizeof(std::uintptr_t),
                         frame.bottom + end * sizeof(std::uintptr_t), use)) {
      return false;
    }
    i = end;
  }
  return true;
}

// The stack from `bottom` to `top`, read around the slots of the stopped
// function's variables out of scope, so that every word read keeps its own
// address; with `frame` sorted, its frames' words marked as the program may
// use them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the ends of one range
bool push_the_stack(const ucontext_t& context, std::uintptr_t bottom, std::uintptr_t top,
                    FrameWords* frame) noexcept {
  const mcontext_t& machine = context.uc_mcontext;
  const auto* const instruction = reinterpret_cast<const void*>(machine.gregs[REG_RIP]);
  const Trap* trap = slots_out_of_scope(machine.gregs[REG_RIP]);
  const Slot* base = trap == nullptr ? nullptr : out_of_scope.data() + trap->first_slot;
  const std::uintptr_t frame_base =
      base == nullptr
          ? 0
          : static_cast<std::uintptr_t>(
                machine.gregs[base->size == rbp_number ? REG_RBP : REG_RSP] + base->offset);
  if (frame != nullptr) {
    if (trap != nullptr) {
      leave_out(*frame, *trap, frame_base);
    }
    return push_sorted(instruction, *frame) &&
           push_stack_part(instruction, bottom + frame->count * sizeof(std::uintptr_t), top,
                           Use::Sure);
  }
  std::uintptr_t from = bottom;
  for (const Slot* dead = base == nullptr ? nullptr : base + 1;
       dead != nullptr && dead != base + trap->slot_count; ++dead) {
    const std::uintptr_t start = frame_base + static_cast<std::uintptr_t>(dead->offset);
    const std::uintptr_t end = start + dead->size;
    if (start < from || end > top) {
      continue;
    }
    if (!push_stack_part(instruction, from, start, Use::Sure)) {
      return false;
    }
    from = end;
  }
  return push_stack_part(instruction, from, top, Use::Sure);
}

constexpr std::size_t general_registers = REG_RSP;  // r8 to rcx, in the order of gregs
constexpr std::size_t vector_words = std::size_t{16} * 2;

// The rest of the vector registers, which the signal frame keeps in the
// extended state that XSAVE writes after the 512 bytes of the xmm registers:
// the upper halves of ymm0 to ymm15 (AVX), the upper halves of zmm0 to
// zmm15 and the whole of zmm16 to zmm31 (AVX-512). Code built for them, as
// with -march=native, copies pointers there. Each part is where CPUID says,
// and only where the frame holds it; one left in its first state is zeros.
struct WidePart {
  unsigned component;
  std::size_t bytes;
};
constexpr std::array<WidePart, 3> wide_parts{{{2, 256}, {6, 512}, {7, 1024}}};
constexpr std::size_t wide_words = (256 + 512 + 1024) / sizeof(std::uintptr_t);

std::size_t copy_wide_registers(const mcontext_t& machine, std::uintptr_t* words) noexcept {
  constexpr std::uint32_t xstate_magic = 0x46505853;  // "FPXS", the kernel's mark of extended state
  constexpr std::size_t software_bytes = 464;         // where the kernel says so in the frame
  constexpr std::size_t header = 512;  // the extended state's header, its bitmap first
  const auto* state = reinterpret_cast<const unsigned char*>(machine.fpregs);
  if (state == nullptr) {
    return 0;
  }
  std::uint32_t magic = 0;
  std::uint32_t size = 0;
  std::memcpy(&magic, state + software_bytes, sizeof magic);
  std::memcpy(&size, state + software_bytes + 16, sizeof size);  // past its size and features
  if (magic != xstate_magic) {
    return 0;
  }
  std::uint64_t present = 0;
  std::memcpy(&present, state + header, sizeof present);
  std::size_t count = 0;
  for (const WidePart& part : wide_parts) {
    unsigned eax = 0;
    unsigned offset = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if ((present & (std::uint64_t{1} << part.component)) == 0 ||
        __get_cpuid_count(0xD, part.component, &eax, &offset, &ecx, &edx) == 0 ||
        eax != part.bytes || offset + part.bytes > size) {
      continue;
    }
    std::memcpy(words + count, state + offset, part.bytes);
    count += part.bytes / sizeof(std::uintptr_t);
  }
  return count;
}

// Copies to `words` the stopped line's registers that hold the program's own
// where `sure`, or the others, and returns how many words. Right where a call
// returns, only those that a call keeps do for sure, and, with a `value`,
// those that return one; the rest may hold what the call left there.
std::size_t copy_registers(const mcontext_t& machine, bool just_returned, bool value, bool sure,
                           std::uintptr_t* words) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < general_registers; ++i) {
    const bool kept = !just_returned || i == REG_RBX || i == REG_RBP ||
                      (i >= REG_R12 && i <= REG_R15) || (value && (i == REG_RAX || i == REG_RDX));
    if (kept == sure) {
      words[count++] = static_cast<std::uintptr_t>(machine.gregs[i]);
    }
  }
  if (machine.fpregs != nullptr) {
    // xmm0 and xmm1 return a value.
    const std::size_t kept = !just_returned ? vector_words : value ? 2 * 2 : 0;
    const std::size_t first = sure ? 0 : kept;
    const std::size_t last = sure ? kept : vector_words;
    std::memcpy(words + count,
                reinterpret_cast<const std::uintptr_t*>(machine.fpregs->_xmm) + first,
                (last - first) * sizeof(std::uintptr_t));
    count += last - first;
  }
  // Right where a call returns, the wider parts are the call's, as every
  // vector register is.
  if (sure != just_returned) {
    count += copy_wide_registers(machine, words + count);
  }
  return count;
}

// The stopped line's roots: what the heap looks from at its calls, less the
// stack, and then every register, and the stack from the red zone below the
// stack pointer, where a function that calls none may keep its variables.
// Right where a call returns, the registers it may change may hold what it
// left there, or what it returned: those come last, `unsure` of them.
CHECKING_ALLOCATOR_READS_THE_STACK
bool find_line_roots(const ucontext_t& context, std::uintptr_t line_before,
                     std::size_t& unsure) noexcept {
  if (!find_roots(roots, true)) {
    return false;
  }
  const mcontext_t& machine = context.uc_mcontext;
  if (!register_words.reserve(general_registers + vector_words + wide_words)) {
    return false;
  }
  const auto* const instruction = reinterpret_cast<const void*>(machine.gregs[REG_RIP]);
  const auto stack_pointer = static_cast<std::uintptr_t>(machine.gregs[REG_RSP]);
  const bool just_returned = *reinterpret_cast<const std::uintptr_t*>(stack_pointer - 8) ==
                             static_cast<std::uintptr_t>(machine.gregs[REG_RIP]);
  // Only a callee whose lines were stepped is known to return nothing; one
  // that was not, as operator new, may have returned a pointer. The search
  // takes the byte before the address it is given, as for a return address,
  // hence the byte after each instruction's first. In code built without
  // optimization a value returned is mostly stored by the call's own line,
  // not always: g++ gives `p = new int;` a row of its own after the call.
  const bool stepped_callee =
      unwinder().enclosing_function(reinterpret_cast<void*>(line_before + 1)) !=
      unwinder().enclosing_function(reinterpret_cast<void*>(machine.gregs[REG_RIP] + 1));
  const bool value = !just_returned || (optimized(machine.gregs[REG_RIP]) &&
                                        (!stepped_callee || !returns_nothing(line_before)));
  std::uintptr_t* words = register_words.data();
  const std::size_t counted = copy_registers(machine, just_returned, value, true, words);
  const std::size_t count =
      counted + copy_registers(machine, just_returned, value, false, words + counted);
  unsure = just_returned ? 1 : 0;
  const std::uintptr_t bottom =
      stack_pointer - (calls_others(instruction, stack_pointer) ? 0 : 128);
  constexpr std::uintptr_t most_reach = std::uintptr_t{1} << 30;
  if (getpid() != gettid() || bottom >= stack_end || stack_end - bottom > most_reach) {
    return false;
  }
  // The stack reaches past main's frame to argv, envp and the auxiliary vector.
  const std::uintptr_t top = main_stack_top() > stack_end ? main_stack_top() : stack_end;
  // Built without optimization, a function keeps nothing in a register from
  // one statement to the next, nor in its frame but in its variables.
  FrameWords frame{};
  const Stopped stopped{static_cast<std::uintptr_t>(machine.gregs[REG_RIP]),
                        static_cast<std::uintptr_t>(machine.gregs[REG_RBP]),
                        stack_pointer,
                        bottom,
                        own_code_start,
                        own_code_end};
  const bool sorted = !optimized(machine.gregs[REG_RIP]) && sort_frame_words(stopped, frame) &&
                      bottom + frame.count * sizeof(std::uintptr_t) <= top;
  const Use registers = !sorted                             ? Use::Sure
                        : frame.registers == Word::Doubtful ? Use::Perhaps
                                                            : Use::No;
  return roots.push({reinterpret_cast<const unsigned char*>(words),
                     counted * sizeof(std::uintptr_t), Holder::Stack, instruction, true,
                     registers}) &&
         push_the_stack(context, bottom, top, sorted ? &frame : nullptr) &&
         (!just_returned || roots.push({reinterpret_cast<const unsigned char*>(words + counted),
                                        (count - counted) * sizeof(std::uintptr_t), Holder::Stack,
                                        instruction, true, registers}));
}

void look_at_step(const ucontext_t& context, std::uintptr_t address) noexcept {
  if (++steps > most_line_steps) {
    stop_line_steps(
        line_of("heap: more than %zu line steps, so the heap no longer steps through"
                " the program's lines\n",
                most_line_steps));
    return;
  }
  // A loss is the doing of the line that ran up to this one.
  const std::uintptr_t line = previous_line != 0 ? previous_line : address;
  previous_line = address;
  if (busy_on_this_thread()) {
    return;
  }
  const Locked locked;
  step_into_new_modules();
  // Finding the roots costs as much as a look, so it waits for one to be due.
  const std::size_t live = live_blocks();
  const bool due = look_is_due(live);
  // A line on a stack of the program's own making, a coroutine's or an
  // alternate stack's, gets no look: where that stack ends is not known.
  const bool on_the_main_stack =
      on_main_stack(static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]));
  std::size_t unsure = 0;
  if (oldest_live() != 0 && due && on_the_main_stack && find_line_roots(context, line, unsure)) {
    const DeadPlace* dead = nullptr;
    const std::size_t dead_count =
        library_dead_places(static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]),
                            roots.data(), roots.size(), dead);
    look_at_line(roots.data(), roots.size(), unsure, reinterpret_cast<const void*>(line), live,
                 dead, dead_count);
  }
  if (!looks_at_every_call(live)) {
    // A step would cost a trap, and a look at a step as much as at a call,
    // while the calls are not all looked at: until they are again.
    paused = true;
    forget_dead_places();
    write_traps(traps.data(), traps.data() + traps.size(), true);
  }
  if (line_listener != nullptr) {
    line_listener(reinterpret_cast<const void*>(address),
                  static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]));
  }
}

// A trap that is not the heap's, the program's own int3 or a SIGTRAP sent to
// it: it ends the program as it would have without the heap.
void not_the_heaps(int signal) noexcept {
  stop_line_steps(nullptr);
  give_sigtrap_back();
  static_cast<void>(raise(signal));
}

// Puts the trap last stopped at back in, where it is still set.
void put_back_the_last() noexcept {
  const std::uintptr_t last = stopped_at;
  stopped_at = 0;
  const Trap* trap = stepping && last != 0 ? trap_at(last) : nullptr;
  if (trap != nullptr && armed(*trap) && open_code(last)) {
    *reinterpret_cast<volatile unsigned char*>(last) = trap_instruction;
  }
}

// Puts back the original byte of the trap at `address`, so that its
// instruction runs, until the next trap.
void take_out(std::uintptr_t address) noexcept {
  const Trap* trap = stepping ? trap_at(address) : nullptr;
  if (trap == nullptr) {
    return;  // every trap is out already
  }
  if (open_code(address)) {
    *reinterpret_cast<volatile unsigned char*>(address) = trap->original;
    stopped_at = address;
    return;
  }
  // Left in, the trap would stop the program here for ever.
  stop_line_steps(
      "heap: a line cannot be stepped over, so the heap no longer steps through the"
      " program's lines\n");
}

CHECKING_ALLOCATOR_READS_THE_STACK
void on_trap(int signal, siginfo_t* info, void* untyped) {
  auto& context = *static_cast<ucontext_t*>(untyped);
  greg_t& instruction = context.uc_mcontext.gregs[REG_RIP];
  Trap* trap = info->si_code == SI_KERNEL && stepping
                   ? trap_at(static_cast<std::uintptr_t>(instruction) - 1)
                   : nullptr;
  if (trap == nullptr) {
    not_the_heaps(signal);
    return;
  }
  --instruction;
  const std::uintptr_t address = trap->address;
  // The line that ran since is done with it.
  put_back_the_last();
  if ((trap->kinds & MainReturn) != 0) {
    // After main, the stack holds nothing of the program's: at exit.
    stop_line_steps(nullptr);
    return;
  }
  if ((trap->kinds & MainEntry) != 0 && !main_returns_known) {
    main_returns_known = true;
    const auto returns_to =
        *reinterpret_cast<const std::uintptr_t*>(context.uc_mcontext.gregs[REG_RSP]);
    const std::size_t first_new = traps.size();
    if (trap_at(returns_to) == nullptr && add_trap(returns_to, MainReturn)) {
      sort_in(first_new);
    }
  }
  if ((trap_at(address)->kinds & Line) != 0) {
    look_at_step(context, address);
  }
  take_out(address);
}

}  // namespace

void start_line_steps() noexcept {
  // What libdw allocates for the traps is the heap's own, not the program's.
  const Locked locked;
  if (under_a_debugger()) {
    say_at_start(
        "heap: the program runs under a debugger, so the heap does not step through its lines\n");
    return;
  }
  sigset_t blocked{};
  struct sigaction current {};
  if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGTRAP) == 1 ||
      system_sigaction(SIGTRAP, nullptr, &current) != 0 ||
      ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler != SIG_DFL &&
       current.sa_handler != SIG_IGN) ||
      ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction != nullptr)) {
    say_at_start(
        "heap: the program handles or blocks SIGTRAP, so the heap does not step through its"
        " lines\n");
    return;
  }
  stack_end = reinterpret_cast<std::uintptr_t>(__libc_stack_end);
  if (!modules_readable() || stack_end == 0) {
    return;
  }
  static_cast<void>(dl_iterate_phdr(count_modules, nullptr));
  // On the heap's handler stack, whatever alternate stack the program makes.
  if (!take_sigtrap(on_trap)) {
    return;
  }
  stepping = true;
  add_modules();
  // A program without debug information, or with none of its own lines.
  if (traps.size() == 0) {
    stepping = false;
    give_sigtrap_back();
  }
}

void resume_line_steps(std::size_t live) noexcept {
  if (!stepping || !paused || !looks_at_every_call(live)) {
    return;
  }
  const Locked locked;
  paused = false;
  // The line before the pause did not lose what was lost since.
  previous_line = 0;
  write_traps(traps.data(), traps.data() + traps.size(), true);
}

void stop_line_steps(const char* why) noexcept {
  if (!stepping) {
    return;
  }
  stepping = false;
  write_traps(traps.data(), traps.data() + traps.size(), false);
  close_code();
  if (why != nullptr) {
    // What a line no step saw did is not known: as main returns, none is left.
    forget_dead_places();
    say(why);
  }
}

void step_into_new_modules() noexcept {
  if (!stepping) {
    return;
  }
  const unsigned long long added = modules_added;
  const unsigned long long taken_out = modules_taken_out;
  static_cast<void>(dl_iterate_phdr(count_modules, nullptr));
  if (modules_taken_out != taken_out) {
    stop_line_steps(
        "heap: the program unloads a module, so the heap no longer steps through its lines\n");
    return;
  }
  if (modules_added != added && read_modules_added()) {
    add_modules();
  }
}

}  // namespace checking_allocator

#else

namespace checking_allocator {

// Elsewhere the heap looks at its calls only.
void start_line_steps() noexcept {}
void resume_line_steps(std::size_t /*live*/) noexcept {}
void stop_line_steps(const char* /*why*/) noexcept { stepping = false; }
void step_into_new_modules() noexcept {}

}  // namespace checking_allocator

#endif

// NOLINTEND(performance-no-int-to-ptr)
