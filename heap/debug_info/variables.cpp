#include "variables.hpp"

#include <unwind.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <link.h>

#include "places.hpp"
#include "scopes.hpp"
#include "this_process.hpp"
#include "type_reading.hpp"
#endif

namespace checking_allocator {

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW

namespace {

// ---- The frames of the stack, and their variables.

struct Frame {
  std::uintptr_t instruction;
  std::uintptr_t bottom;  // the stack pointer where it calls the frame inside it
  std::uintptr_t frame_pointer;
};

constexpr std::size_t most_frames = 256;
Frame* frames = nullptr;
std::size_t frames_capacity = 0;
std::size_t frame_count = 0;

_Unwind_Reason_Code step(_Unwind_Context* context, void* /*argument*/) {
  if (frame_count == most_frames) {
    return _URC_END_OF_STACK;
  }
  const _Unwind_Ptr instruction = _Unwind_GetIP(context);
  if (instruction == 0) {
    return _URC_END_OF_STACK;
  }
  frames[frame_count++] = Frame{instruction, _Unwind_GetCFA(context),
                                frame_register < 0 ? 0 : _Unwind_GetGR(context, frame_register)};
  return _URC_NO_REASON;
}

// Where the frame's variables are found from: its canonical frame address
// `cfa`, or its frame pointer, as its function's frame base says.
bool frame_base_address(Dwarf_Die& function, Dwarf_Addr pc, const Frame& frame, std::uintptr_t cfa,
                        std::uintptr_t& base) noexcept {
  FrameBase from{};
  if (!frame_base_of(function, pc, from)) {
    return false;
  }
  base = (from.from_frame_pointer ? frame.frame_pointer : cfa) +
         static_cast<std::uintptr_t>(from.offset);
  return true;
}

Text variable_text;

// The variable or parameter of the scopes around `pc` whose storage holds `place`.
// NOLINTBEGIN(bugprone-easily-swappable-parameters): the frame's address, then the word's
Variable variable_in(Scopes& scopes, Dwarf_Addr pc, const Frame& frame, std::uintptr_t cfa,
                     std::uintptr_t place) noexcept {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  const int function = scopes.innermost_function();
  std::uintptr_t base = 0;
  if (function == scopes.count ||
      !frame_base_address(scopes.dies[static_cast<std::size_t>(function)], pc, frame, cfa, base)) {
    return {"", 0, 0, 0};
  }
  for (int i = 0; i <= function; ++i) {
    Dwarf_Die child;
    if (dwarf_child(&scopes.dies[static_cast<std::size_t>(i)], &child) != 0) {
      continue;
    }
    do {
      const int tag = tag_of(child);
      Location location;
      Dwarf_Die type;
      if ((tag != DW_TAG_variable && tag != DW_TAG_formal_parameter) ||
          place_of(child, pc, location) != Place::Frame || !location.itself ||
          !type_of(child, type)) {
        continue;
      }
      const std::uintptr_t start = base + static_cast<std::uintptr_t>(location.offset);
      if (start <= place && place < start + size_of(type)) {
        const char* name = name_of(child);
        variable_text = Text{};
        variable_text.add(name != nullptr ? name : "?");
        return {variable_text.c_str(), pointee_within(type, place - start), intern_type(type),
                place - start};
      }
    } while (dwarf_siblingof(&child, &child) == 0);
  }
  return {"", 0, 0, 0};
}

// ---- Static and thread-local storage: every variable of the program's
// modules with an address of its own, read once.

struct Stored {
  std::uintptr_t start;  // for thread-local storage, its offset in the module's block
  std::size_t size;
  Dwarf_Die die;
  std::uintptr_t module;  // the module's load address, which tells its thread-local block
  bool thread_local_storage;
};

Stored* stored = nullptr;
std::size_t stored_capacity = 0;
std::size_t stored_count = 0;

void add_stored(Dwarf_Die& die, Dwarf_Addr bias) noexcept {
  Dwarf_Attribute attribute;
  Dwarf_Op* expression = nullptr;
  std::size_t length = 0;
  Dwarf_Die type;
  if (dwarf_attr(&die, DW_AT_location, &attribute) == nullptr ||
      dwarf_getlocation(&attribute, &expression, &length) != 0 || length == 0 ||
      !type_of(die, type) || stored_count == 65536 ||
      !reserve(stored, stored_capacity, stored_count + 1)) {
    return;
  }
  const std::size_t size = size_of(type);
  // DWARF 5, as clang writes it, keeps the address in a table of the unit's.
  Dwarf_Attribute indexed;
  Dwarf_Addr address = 0;
  const bool by_index =
      length == 1 &&
      (expression[0].atom == DW_OP_addrx || expression[0].atom == DW_OP_GNU_addr_index) &&
      dwarf_getlocation_attr(&attribute, expression, &indexed) == 0 &&
      dwarf_formaddr(&indexed, &address) == 0;
  if (length == 1 && expression[0].atom == DW_OP_addr) {
    stored[stored_count++] = Stored{expression[0].number + bias, size, die, bias, false};
  } else if (by_index) {
    stored[stored_count++] = Stored{address + bias, size, die, bias, false};
  } else if (length == 2 && (expression[1].atom == DW_OP_form_tls_address ||
                             expression[1].atom == DW_OP_GNU_push_tls_address)) {
    stored[stored_count++] = Stored{expression[0].number, size, die, bias, true};
  }
}

// Namespaces nest, as deep as `depth` allows.
// NOLINTNEXTLINE(misc-no-recursion)
void add_stored_in(Dwarf_Die& scope, Dwarf_Addr bias, int depth) noexcept {
  Dwarf_Die child;
  if (depth > 8 || dwarf_child(&scope, &child) != 0) {
    return;
  }
  do {
    const int tag = tag_of(child);
    if (tag == DW_TAG_variable) {
      add_stored(child, bias);
    } else if (tag == DW_TAG_namespace) {
      add_stored_in(child, bias, depth + 1);
    }
  } while (dwarf_siblingof(&child, &child) == 0);
}

int read_module(Dwfl_Module* module, void** /*user*/, const char* /*name*/, Dwarf_Addr /*start*/,
                void* /*argument*/) {
  Dwarf_Addr bias = 0;
  Dwarf* dwarf = dwfl_module_getdwarf(module, &bias);
  if (dwarf == nullptr) {
    return DWARF_CB_OK;
  }
  Dwarf_Off offset = 0;
  Dwarf_Off next = 0;
  std::size_t header = 0;
  while (dwarf_nextcu(dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die unit;
    if (dwarf_offdie(dwarf, offset + header, &unit) != nullptr) {
      add_stored_in(unit, bias, 0);
    }
    offset = next;
  }
  return DWARF_CB_OK;
}

struct ThreadBlock {
  std::uintptr_t module;
  std::uintptr_t start;
};

int thread_block(dl_phdr_info* info, std::size_t /*size*/, void* argument) {
  auto* wanted = static_cast<ThreadBlock*>(argument);
  if (info->dlpi_addr == wanted->module && info->dlpi_tls_data != nullptr) {
    wanted->start = reinterpret_cast<std::uintptr_t>(info->dlpi_tls_data);
    return 1;
  }
  return 0;
}

}  // namespace

void read_frames() noexcept {
  frame_count = 0;
  if (reserve(frames, frames_capacity, most_frames)) {
    _Unwind_Backtrace(step, nullptr);
  }
}

std::uint64_t frames_digest() noexcept {
  std::uint64_t digest = 14695981039346656037ULL;
  for (std::size_t i = 0; i < frame_count; ++i) {
    digest = (digest ^ frames[i].instruction) * 1099511628211ULL;
  }
  return digest;
}

namespace {

// What a word of a frame was found to be, by the frame's instruction and the
// word's place from the frame's top: the same each time the frame is there,
// and a program calls the heap from the same few lines many times.
struct Found {
  std::uintptr_t instruction;
  std::uintptr_t below_top;
  std::array<char, 64> name;
  Type pointee;
  Type type;
  std::size_t within;
};

constexpr std::size_t found_slots = 1024;
Found* found_words = nullptr;
std::size_t found_capacity = 0;

Found* slot_of(std::uintptr_t instruction, std::uintptr_t below_top) noexcept {
  if (!reserve(found_words, found_capacity, found_slots)) {
    return nullptr;
  }
  const std::size_t hash = (instruction * 31 + below_top) * 0x9E3779B97F4A7C15ULL >> 54;
  return &found_words[hash % found_slots];
}

Variable uncached_frame_variable(std::uintptr_t pc, std::uintptr_t at, std::size_t i) noexcept;

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the function's, then the word's
Variable frame_variable(const void* instruction, const void* place) noexcept {
  const auto pc = reinterpret_cast<std::uintptr_t>(instruction);
  const auto at = reinterpret_cast<std::uintptr_t>(place);
  if (place == nullptr || this_process() == nullptr) {
    return {"", 0, 0, 0};
  }
  for (std::size_t i = 0; i + 1 < frame_count; ++i) {
    const Frame& frame = frames[i];
    if (frame.instruction - 1 != pc || at < frame.bottom || at >= frames[i + 1].bottom) {
      continue;
    }
    const std::uintptr_t below_top = frames[i + 1].bottom - at;
    Found* slot = slot_of(pc, below_top);
    if (slot != nullptr && slot->instruction == pc && slot->below_top == below_top) {
      return {slot->name.data(), slot->pointee, slot->type, slot->within};
    }
    const Variable variable = uncached_frame_variable(pc, at, i);
    if (slot != nullptr) {
      slot->instruction = pc;
      slot->below_top = below_top;
      static_cast<void>(
          std::snprintf(slot->name.data(), slot->name.size(), "%.63s", variable.name));
      slot->pointee = variable.pointee;
      slot->type = variable.type;
      slot->within = variable.within;
    }
    return variable;
  }
  return {"", 0, 0, 0};
}

namespace {

Variable uncached_frame_variable(std::uintptr_t pc, std::uintptr_t at, std::size_t i) noexcept {
  // The frame's canonical frame address is the bottom of the frame outside it.
  Scopes scopes;
  return scopes_at(pc, scopes)
             ? variable_in(scopes, pc - scopes.unit.bias, frames[i], frames[i + 1].bottom, at)
             : Variable{"", 0, 0, 0};
}

}  // namespace

Variable static_variable(const void* place, bool thread_local_storage) noexcept {
  static bool read = false;
  Dwfl* dwfl = this_process();
  if (dwfl == nullptr) {
    return {"", 0, 0, 0};
  }
  if (!read) {
    read = true;
    static_cast<void>(dwfl_getmodules(dwfl, read_module, nullptr, 0));
  }
  const auto at = reinterpret_cast<std::uintptr_t>(place);
  for (std::size_t i = 0; i < stored_count; ++i) {
    Stored& variable = stored[i];
    if (variable.thread_local_storage != thread_local_storage) {
      continue;
    }
    std::uintptr_t start = variable.start;
    if (thread_local_storage) {
      ThreadBlock block{variable.module, 0};
      if (dl_iterate_phdr(thread_block, &block) == 0 || block.start == 0) {
        continue;
      }
      start += block.start;
    }
    if (start <= at && at < start + variable.size) {
      Dwarf_Die type;
      const char* name = name_of(variable.die);
      variable_text = Text{};
      variable_text.add(name != nullptr ? name : "?");
      const bool typed = type_of(variable.die, type);
      return {variable_text.c_str(), typed ? pointee_within(type, at - start) : 0,
              typed ? intern_type(type) : 0, at - start};
    }
  }
  return {"", 0, 0, 0};
}

#else

void read_frames() noexcept {}
std::uint64_t frames_digest() noexcept { return 0; }
Variable frame_variable(const void* /*instruction*/, const void* /*place*/) noexcept {
  return {"", 0, 0, 0};
}
Variable static_variable(const void* /*place*/, bool /*thread_local_storage*/) noexcept {
  return {"", 0, 0, 0};
}

#endif

}  // namespace checking_allocator
