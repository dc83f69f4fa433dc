#include "steps.hpp"

#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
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

#include "code_location.hpp"
#include "lock.hpp"
#include "losses.hpp"
#include "mapped.hpp"
#include "report.hpp"
#include "roots.hpp"
#include "signal_calls.hpp"
#include "this_process.hpp"

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <dwarf.h>
#include <elfutils/libdw.h>
#endif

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

// A part of a frame, from its base, that belongs to a variable; or, first
// among those of a trap, where the frame's base is: a register, as DWARF
// numbers it, in `size`, plus the offset.
struct Slot {
  std::int64_t offset;
  std::uint64_t size;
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
  return traps.push({address, *reinterpret_cast<const unsigned char*>(address), kinds, 0, 0});
}

// main's first instruction, in the program's own module.
void find_main(Dwfl_Module* module) noexcept {
  const int count = dwfl_module_getsymtab(module);
  for (int i = 1; i < count; ++i) {
    GElf_Sym symbol{};
    GElf_Addr address = 0;
    const char* name =
        dwfl_module_getsym_info(module, i, &symbol, &address, nullptr, nullptr, nullptr);
    if (name != nullptr && std::strcmp(name, "main") == 0 &&
        GELF_ST_TYPE(symbol.st_info) == STT_FUNC && address != 0) {
      static_cast<void>(add_trap(address, MainEntry));
      return;
    }
  }
}

bool done_already(Dwarf_Addr start) noexcept {
  const std::uintptr_t* first = modules_done.data();
  return std::find(first, first + modules_done.size(), start) != first + modules_done.size();
}

// A trap at every row that starts a statement of the program's own files.
int add_module(Dwfl_Module* module, void** /*user*/, const char* /*name*/, Dwarf_Addr start,
               void* /*argument*/) {
  if (the_systems(module) || done_already(start) || !modules_done.push(start)) {
    return DWARF_CB_OK;
  }
  Dwarf_Addr bias = 0;
  const char* last_file = nullptr;  // rows of a file share its name
  bool last_own = false;
  for (Dwarf_Die* unit = dwfl_module_nextcu(module, nullptr, &bias); unit != nullptr;
       unit = dwfl_module_nextcu(module, unit, &bias)) {
    Dwarf_Lines* lines = nullptr;
    std::size_t count = 0;
    if (dwarf_getsrclines(unit, &lines, &count) != 0) {
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      Dwarf_Line* line = dwarf_onesrcline(lines, i);
      bool statement = false;
      bool end = false;
      int number = 0;
      Dwarf_Addr address = 0;
      if (dwarf_linebeginstatement(line, &statement) != 0 || !statement ||
          dwarf_lineendsequence(line, &end) != 0 || end || dwarf_lineno(line, &number) != 0 ||
          number == 0 || dwarf_lineaddr(line, &address) != 0) {
        continue;
      }
      const char* file = dwarf_linesrc(line, nullptr, nullptr);
      if (file != last_file) {
        last_file = file;
        last_own = file != nullptr && the_programs_own(file);
      }
      if (last_own && !add_trap(address + bias, Line)) {
        return DWARF_CB_ABORT;
      }
    }
  }
  const auto entry = static_cast<Dwarf_Addr>(getauxval(AT_ENTRY));
  Dwarf_Addr low = 0;
  Dwarf_Addr high = 0;
  static_cast<void>(
      dwfl_module_info(module, nullptr, &low, &high, nullptr, nullptr, nullptr, nullptr));
  if (entry >= low && entry < high) {
    find_main(module);
  }
  return DWARF_CB_OK;
}

void add_modules(Dwfl* dwfl) noexcept {
  const std::size_t first_new = traps.size();
  static_cast<void>(dwfl_getmodules(dwfl, add_module, nullptr, 0));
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
    Dwfl_Module* module = dwfl_addrmodule(this_process(), address);
    Dwarf_Addr bias = 0;
    Dwarf_Die* unit = module == nullptr ? nullptr : dwfl_module_addrdie(module, address, &bias);
    Dwarf_Die* scopes = nullptr;  // the innermost first
    const int count = unit == nullptr ? 0 : dwarf_getscopes(unit, address - bias, &scopes);
    bool none = false;
    for (int i = 0; i < count; ++i) {
      const int tag = dwarf_tag(&scopes[i]);
      if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
        none = tag == DW_TAG_subprogram && dwarf_hasattr_integrate(&scopes[i], DW_AT_type) == 0;
        break;
      }
    }
    std::free(scopes);
    trap->kinds |= ValueKnown | (none ? ReturnsNothing : 0);
  }
  return (trap->kinds & ReturnsNothing) != 0;
}

// Whether the code of the trap at `address` was built with optimization, as
// the compiler's own line in the debug information says ("-O2"); without it,
// a value a call returns is stored by the instructions that follow the call
// in the same line, so a line that starts right where a call returns has
// dropped that value.
bool optimized(std::uintptr_t address) noexcept {
  Trap* trap = trap_at(address);
  if (trap == nullptr) {
    return true;
  }
  if ((trap->kinds & BuildKnown) == 0) {
    Dwfl_Module* module = dwfl_addrmodule(this_process(), address);
    Dwarf_Addr bias = 0;
    Dwarf_Die* unit = module == nullptr ? nullptr : dwfl_module_addrdie(module, address, &bias);
    Dwarf_Attribute attribute;
    const char* producer =
        unit == nullptr ? nullptr
                        : dwarf_formstring(dwarf_attr_integrate(unit, DW_AT_producer, &attribute));
    bool with = producer == nullptr;  // unknown: the values count
    // The last -O given decides, as it does for the compiler; -O alone is -O1.
    for (const char* at = producer == nullptr ? nullptr : std::strstr(producer, " -O");
         at != nullptr; at = std::strstr(at + 1, " -O")) {
      with = at[3] != '0';
    }
    trap->kinds |= BuildKnown | (with ? Optimized : 0);
  }
  return (trap->kinds & Optimized) != 0;
}

// The variables of a function built without optimization, each in a slot of
// its frame: those whose scope holds the stopped instruction, and those whose
// scope does not.
struct FrameVariables {
  std::array<Slot, 64> live{};
  std::array<Slot, 64> dead{};
  std::size_t live_count = 0;
  std::size_t dead_count = 0;
  bool complete = true;    // false where a variable in scope could not be placed
  bool optimized = false;  // a variable moves about, as only optimized code has it do
};

// Where a variable is kept: in a slot of the frame, anywhere but the stack
// (static or thread-local storage, or nowhere at all), or where only the
// code at each instruction knows.
enum class Place : unsigned char { Frame, Elsewhere, Unknown };

bool is_location_list(Dwarf_Attribute& attribute) noexcept {
  const unsigned int form = dwarf_whatform(&attribute);
  return form == DW_FORM_sec_offset || form == DW_FORM_loclistx || form == DW_FORM_data4 ||
         form == DW_FORM_data8;
}

// The slot of a variable kept at an offset from the frame base, with the
// size of its type; a reference passed in memory, as an object taken by
// value, has its address kept there, one word.
Place place_of(Dwarf_Die& variable, Slot& slot, bool& moves) noexcept {
  Dwarf_Attribute attribute;
  if (dwarf_attr(&variable, DW_AT_location, &attribute) == nullptr) {
    return Place::Elsewhere;
  }
  if (is_location_list(attribute)) {
    moves = true;
    return Place::Unknown;
  }
  Dwarf_Op* expression = nullptr;
  std::size_t length = 0;
  if (dwarf_getlocation(&attribute, &expression, &length) != 0 || length == 0) {
    return Place::Unknown;
  }
  const unsigned int first = expression[0].atom;
  if (first == DW_OP_addr || first == DW_OP_addrx || first == DW_OP_GNU_addr_index ||
      first == DW_OP_form_tls_address || first == DW_OP_GNU_push_tls_address ||
      (first >= DW_OP_const1u && first <= DW_OP_consts)) {
    return Place::Elsewhere;
  }
  if (first != DW_OP_fbreg) {
    return Place::Unknown;
  }
  Dwarf_Word size = sizeof(std::uintptr_t);
  Dwarf_Die type;
  if (length == 1 && (dwarf_attr_integrate(&variable, DW_AT_type, &attribute) == nullptr ||
                      dwarf_formref_die(&attribute, &type) == nullptr ||
                      dwarf_aggregate_size(&type, &size) != 0)) {
    return Place::Unknown;
  }
  slot = {static_cast<std::int64_t>(expression[0].number), size};
  return Place::Frame;
}

// Whether the type of `variable`, or of an array's elements, has a
// destructor, or may have one: a class known only by its declaration. Such a
// variable's destructor reads it after its scope ends, where clang++ ends the
// scope before the destructor's call, at the block's closing brace.
bool destroyed_after_its_scope(Dwarf_Die& variable) noexcept {
  Dwarf_Attribute attribute;
  Dwarf_Die type;
  if (dwarf_attr_integrate(&variable, DW_AT_type, &attribute) == nullptr ||
      dwarf_formref_die(&attribute, &type) == nullptr) {
    return false;
  }
  constexpr int most_wrappings = 16;  // of arrays and type names within each other
  for (int i = 0; i < most_wrappings; ++i) {
    if (dwarf_peel_type(&type, &type) != 0) {
      return true;
    }
    if (dwarf_tag(&type) != DW_TAG_array_type) {
      break;
    }
    if (dwarf_attr_integrate(&type, DW_AT_type, &attribute) == nullptr ||
        dwarf_formref_die(&attribute, &type) == nullptr) {
      return false;
    }
  }
  const int tag = dwarf_tag(&type);
  if (tag != DW_TAG_class_type && tag != DW_TAG_structure_type && tag != DW_TAG_union_type) {
    return false;
  }
  if (dwarf_hasattr_integrate(&type, DW_AT_declaration) != 0) {
    return true;
  }
  Dwarf_Die member;
  for (int more = dwarf_child(&type, &member); more == 0;
       more = dwarf_siblingof(&member, &member)) {
    const char* name = dwarf_tag(&member) == DW_TAG_subprogram ? dwarf_diename(&member) : nullptr;
    if (name != nullptr && name[0] == '~') {
      return true;
    }
  }
  return false;
}

// Counts a variable among those in scope at the stopped instruction, or out.
// One whose destructor may still run counts as in scope.
void add_variable(Dwarf_Die& variable, bool in_scope, FrameVariables& found) noexcept {
  in_scope = in_scope || destroyed_after_its_scope(variable);
  Slot slot{};
  const Place place = place_of(variable, slot, found.optimized);
  if (place == Place::Elsewhere) {
    return;
  }
  if (place == Place::Unknown) {
    // A variable in scope whose slot is not known may lie anywhere; one
    // out of scope is read as before.
    found.complete = found.complete && !in_scope;
  } else if (in_scope && found.live_count < found.live.size()) {
    found.live[found.live_count++] = slot;
  } else if (!in_scope && found.dead_count < found.dead.size()) {
    found.dead[found.dead_count++] = slot;
  } else {
    found.complete = false;
  }
}

// Walks the function's scopes from its own, each lexical block or inlined
// call in scope where its parent is and its ranges hold `pc`.
void gather_variables(Dwarf_Die& function, Dwarf_Addr pc, FrameVariables& found) noexcept {
  struct Open {
    Dwarf_Die die;
    bool in_scope;
  };
  std::array<Open, 32> open{};
  std::size_t depth = 0;
  Dwarf_Die child;
  if (dwarf_child(&function, &child) == 0) {
    open[depth++] = {child, true};
  }
  while (depth > 0) {
    Open& at = open[depth - 1];
    Dwarf_Die die = at.die;
    const bool in_scope = at.in_scope;
    if (dwarf_siblingof(&at.die, &at.die) != 0) {
      --depth;
    }
    const int tag = dwarf_tag(&die);
    if (tag == DW_TAG_lexical_block || tag == DW_TAG_inlined_subroutine) {
      const int holds = dwarf_haspc(&die, pc);
      if (depth == open.size() || holds < 0) {
        found.complete = false;
      } else if (dwarf_child(&die, &child) == 0) {
        open[depth++] = {child, in_scope && holds > 0};
      }
    } else if (tag == DW_TAG_variable || tag == DW_TAG_formal_parameter) {
      add_variable(die, in_scope, found);
    }
  }
}

// x86-64's numbers of DWARF for the frame pointer and the stack pointer.
constexpr std::uint64_t dwarf_rbp = 6;
constexpr std::uint64_t dwarf_rsp = 7;

// The canonical frame address at `address`, as a register and an offset.
bool frame_address_rule(Dwfl_Module* module, std::uintptr_t address, Slot& rule) noexcept {
  Dwarf_Addr bias = 0;
  Dwarf_CFI* cfi = dwfl_module_eh_cfi(module, &bias);
  if (cfi == nullptr) {
    cfi = dwfl_module_dwarf_cfi(module, &bias);
  }
  Dwarf_Frame* frame = nullptr;
  if (cfi == nullptr || dwarf_cfi_addrframe(cfi, address - bias, &frame) != 0) {
    return false;
  }
  Dwarf_Op* ops = nullptr;
  std::size_t count = 0;
  bool known = false;
  if (dwarf_frame_cfa(frame, &ops, &count) == 0 && count == 1) {
    if (ops[0].atom == DW_OP_bregx) {
      rule = {static_cast<std::int64_t>(ops[0].number2), ops[0].number};
      known = true;
    } else if (ops[0].atom >= DW_OP_breg0 && ops[0].atom <= DW_OP_breg31) {
      rule = {static_cast<std::int64_t>(ops[0].number),
              static_cast<std::uint64_t>(ops[0].atom - DW_OP_breg0)};
      known = true;
    }
  }
  std::free(frame);
  return known && (rule.size == dwarf_rbp || rule.size == dwarf_rsp);
}

// The frame base of `function` at `address`, as a register and an offset:
// the canonical frame address, as g++ has it, or the frame pointer, as
// clang++ has it, once the function has set the frame pointer up.
bool frame_base_rule(Dwarf_Die& function, Dwfl_Module* module, std::uintptr_t address,
                     Slot& rule) noexcept {
  Dwarf_Attribute attribute;
  Dwarf_Op* base = nullptr;
  std::size_t length = 0;
  if (dwarf_attr_integrate(&function, DW_AT_frame_base, &attribute) == nullptr ||
      dwarf_getlocation(&attribute, &base, &length) != 0 || length != 1 ||
      !frame_address_rule(module, address, rule)) {
    return false;
  }
  if (base[0].atom == DW_OP_call_frame_cfa) {
    return true;
  }
  // In the prologue, and after the epilogue, the frame pointer is the caller's.
  const bool frame_pointer_set = rule.size == dwarf_rbp;
  if (base[0].atom == DW_OP_reg6 && frame_pointer_set) {
    rule = {0, dwarf_rbp};
    return true;
  }
  if (base[0].atom == DW_OP_breg6 && frame_pointer_set) {
    rule = {static_cast<std::int64_t>(base[0].number), dwarf_rbp};
    return true;
  }
  return false;
}

// The whole words of `dead` that no variable of `live` shares, from the
// frame's base, in order, merged where they touch.
std::size_t words_only_dead(const FrameVariables& found, std::array<Slot, 64>& words) noexcept {
  constexpr std::int64_t word = 8;
  std::size_t count = 0;
  for (std::size_t i = 0; i < found.dead_count; ++i) {
    const Slot& dead = found.dead[i];
    // Rounded inward: a word partly of a variable in scope is read.
    const std::int64_t start = (dead.offset + word - 1) & -word;
    const std::int64_t end = (dead.offset + static_cast<std::int64_t>(dead.size)) & -word;
    const bool shared = std::any_of(
        found.live.begin(), found.live.begin() + static_cast<std::ptrdiff_t>(found.live_count),
        [&](const Slot& live) {
          return live.offset < end && start < live.offset + static_cast<std::int64_t>(live.size);
        });
    if (start < end && !shared) {
      words[count++] = {start, static_cast<std::uint64_t>(end - start)};
    }
  }
  std::sort(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count),
            [](const Slot& a, const Slot& b) { return a.offset < b.offset; });
  std::size_t merged = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Slot& next = words[i];
    Slot* last = merged == 0 ? nullptr : &words[merged - 1];
    if (last != nullptr && next.offset <= last->offset + static_cast<std::int64_t>(last->size)) {
      const std::int64_t end = std::max(last->offset + static_cast<std::int64_t>(last->size),
                                        next.offset + static_cast<std::int64_t>(next.size));
      last->size = static_cast<std::uint64_t>(end - last->offset);
    } else {
      words[merged++] = next;
    }
  }
  return merged;
}

// The function whose code holds `pc`, among those of the unit, in its
// namespaces and classes. Walked here rather than by dwarf_getscopes(), which
// gives up on the whole unit at the first entry whose address it cannot read,
// as in clang++'s units.
bool function_at(Dwarf_Die& unit, Dwarf_Addr pc, Dwarf_Die& function) noexcept {
  std::array<Dwarf_Die, 16> open{};
  std::size_t depth = 0;
  if (dwarf_child(&unit, open.data()) == 0) {
    depth = 1;
  }
  while (depth > 0) {
    Dwarf_Die die = open[depth - 1];
    if (dwarf_siblingof(&open[depth - 1], &open[depth - 1]) != 0) {
      --depth;
    }
    const int tag = dwarf_tag(&die);
    if (tag == DW_TAG_subprogram && dwarf_haspc(&die, pc) > 0) {
      function = die;
      return true;
    }
    const bool holds_functions = tag == DW_TAG_namespace || tag == DW_TAG_class_type ||
                                 tag == DW_TAG_structure_type || tag == DW_TAG_union_type;
    if (holds_functions && depth < open.size() && dwarf_child(&die, &open[depth]) == 0) {
      ++depth;
    }
  }
  return false;
}

// Finds, once for the trap at `address`, the slots of its function's frame
// that belong to variables out of scope there, and keeps them in
// out_of_scope: after a loop, its variables', and the hidden ones of a
// range-for, which still point where the loop last was.
void find_slots_out_of_scope(Trap& trap) noexcept {
  trap.kinds |= SlotsKnown;
  const std::uintptr_t address = trap.address;
  Dwfl_Module* module = dwfl_addrmodule(this_process(), address);
  Dwarf_Addr bias = 0;
  Dwarf_Die* unit = module == nullptr ? nullptr : dwfl_module_addrdie(module, address, &bias);
  Dwarf_Die function;
  FrameVariables found;
  Slot base{};
  std::array<Slot, 64> words{};
  if (unit != nullptr && function_at(*unit, address - bias, function) &&
      frame_base_rule(function, module, address, base)) {
    gather_variables(function, address - bias, found);
    const std::size_t dead = found.complete && !found.optimized ? words_only_dead(found, words) : 0;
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
  const void* function = _Unwind_FindEnclosingFunction(const_cast<void*>(instruction));
  return function != nullptr && returned_to > 1 &&
         _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(returned_to - 1)) == function;
}

// The stack from `bottom` to `top`, read around the slots of the stopped
// function's variables out of scope, so that every word read keeps its own
// address.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the ends of one range
bool push_the_stack(const ucontext_t& context, std::uintptr_t bottom, std::uintptr_t top) noexcept {
  const mcontext_t& machine = context.uc_mcontext;
  const auto* const instruction = reinterpret_cast<const void*>(machine.gregs[REG_RIP]);
  std::uintptr_t from = bottom;
  if (const Trap* trap = slots_out_of_scope(machine.gregs[REG_RIP])) {
    const Slot* base = out_of_scope.data() + trap->first_slot;
    const auto frame = static_cast<std::uintptr_t>(
        machine.gregs[base->size == dwarf_rbp ? REG_RBP : REG_RSP] + base->offset);
    for (const Slot* dead = base + 1; dead != base + trap->slot_count; ++dead) {
      const std::uintptr_t start = frame + static_cast<std::uintptr_t>(dead->offset);
      const std::uintptr_t end = start + dead->size;
      if (start < from || end > top) {
        continue;
      }
      if (start > from && !roots.push({reinterpret_cast<const unsigned char*>(from), start - from,
                                       Holder::Stack, instruction, false})) {
        return false;
      }
      from = end;
    }
  }
  return roots.push({reinterpret_cast<const unsigned char*>(from), top - from, Holder::Stack,
                     instruction, false});
}

constexpr std::size_t general_registers = REG_RSP;  // r8 to rcx, in the order of gregs
constexpr std::size_t vector_words = std::size_t{16} * 2;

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
  if (!register_words.reserve(general_registers + vector_words)) {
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
      _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(line_before + 1)) !=
      _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(machine.gregs[REG_RIP] + 1));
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
  return roots.push({reinterpret_cast<const unsigned char*>(words),
                     counted * sizeof(std::uintptr_t), Holder::Stack, instruction, true}) &&
         push_the_stack(context, bottom, top) &&
         (!just_returned || roots.push({reinterpret_cast<const unsigned char*>(words + counted),
                                        (count - counted) * sizeof(std::uintptr_t), Holder::Stack,
                                        instruction, true}));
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
    look_at_line(roots.data(), roots.size(), unsure, reinterpret_cast<const void*>(line), live);
  }
  if (!looks_at_every_call(live)) {
    // A step would cost a trap, and a look at a step as much as at a call,
    // while the calls are not all looked at: until they are again.
    paused = true;
    write_traps(traps.data(), traps.data() + traps.size(), true);
  }
  if (line_listener != nullptr) {
    line_listener(reinterpret_cast<const void*>(address));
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
  Dwfl* dwfl = this_process();
  stack_end = reinterpret_cast<std::uintptr_t>(__libc_stack_end);
  if (dwfl == nullptr || stack_end == 0) {
    return;
  }
  static_cast<void>(dl_iterate_phdr(count_modules, nullptr));
  // On the heap's handler stack, whatever alternate stack the program makes.
  if (!take_sigtrap(on_trap)) {
    return;
  }
  stepping = true;
  add_modules(dwfl);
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
  Dwfl* dwfl = this_process();
  if (modules_added == added || dwfl == nullptr) {
    return;
  }
  dwfl_report_begin_add(dwfl);
  if (dwfl_linux_proc_report(dwfl, getpid()) == 0 && dwfl_report_end(dwfl, nullptr, nullptr) == 0) {
    add_modules(dwfl);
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
