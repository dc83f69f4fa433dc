#include "frame_slots.hpp"

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <algorithm>
#include <cstdlib>

#include "places.hpp"
#include "scopes.hpp"
#endif

namespace checking_allocator {

#ifndef CHECKING_ALLOCATOR_WITH_LIBDW

std::size_t slots_out_of_scope_at(std::uintptr_t /*address*/, Slot& /*base*/,
                                  Slots& /*words*/) noexcept {
  return 0;
}

bool frame_kept_at(std::uintptr_t /*address*/, FrameKept& /*kept*/) noexcept { return false; }

bool returns_nothing_at(std::uintptr_t /*address*/) noexcept { return false; }

bool optimized_at(std::uintptr_t /*address*/) noexcept { return true; }

#else

namespace {

// The variables of a function built without optimization, each in a slot of
// its frame: those whose scope holds the stopped instruction, and those whose
// scope does not.
struct FrameVariables {
  std::array<Slot, 64> live{};
  std::array<Slot, 64> dead{};
  std::size_t live_count = 0;
  std::size_t dead_count = 0;
  // The references out of scope, whose slots may still hold where a
  // temporary they kept alive lies, as its destructor runs.
  std::array<std::int64_t, 16> references{};
  std::size_t reference_count = 0;
  bool complete = true;    // false where a variable in scope could not be placed
  bool optimized = false;  // a variable moves about, as only optimized code has it do
};

// Whether a variable's type is a reference of either kind.
bool a_reference(Dwarf_Die& variable) noexcept {
  Dwarf_Attribute attribute;
  Dwarf_Die type;
  if (dwarf_attr_integrate(&variable, DW_AT_type, &attribute) == nullptr ||
      dwarf_formref_die(&attribute, &type) == nullptr || dwarf_peel_type(&type, &type) != 0) {
    return false;
  }
  const int tag = dwarf_tag(&type);
  return tag == DW_TAG_reference_type || tag == DW_TAG_rvalue_reference_type;
}

// The slot of a variable kept at an offset from the frame base, with the
// size of its type; a reference passed in memory, as an object taken by
// value, has its address kept there, one word. A variable whose place moves
// is only where the code at each instruction knows.
Place variable_slot(Dwarf_Die& variable, Dwarf_Addr pc, Slot& slot, bool& moves) noexcept {
  Location location;
  const Place place = place_of(variable, pc, location);
  if (location.listed) {
    moves = true;
    return Place::Unknown;
  }
  if (place != Place::Frame) {
    return place;
  }
  Dwarf_Word size = sizeof(std::uintptr_t);
  Dwarf_Attribute attribute;
  Dwarf_Die type;
  if (location.itself && (dwarf_attr_integrate(&variable, DW_AT_type, &attribute) == nullptr ||
                          dwarf_formref_die(&attribute, &type) == nullptr ||
                          dwarf_aggregate_size(&type, &size) != 0)) {
    return Place::Unknown;
  }
  slot = {location.offset, size};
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
void add_variable(Dwarf_Die& variable, Dwarf_Addr pc, bool in_scope,
                  FrameVariables& found) noexcept {
  in_scope = in_scope || destroyed_after_its_scope(variable);
  Slot slot{};
  const Place place = variable_slot(variable, pc, slot, found.optimized);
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
    if (a_reference(variable) && found.reference_count < found.references.size()) {
      found.references[found.reference_count++] = slot.offset;
    }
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
      const int has_pc = dwarf_haspc(&die, pc);
      if (depth == open.size() || has_pc < 0) {
        found.complete = false;
      } else if (dwarf_child(&die, &child) == 0) {
        open[depth++] = {child, in_scope && has_pc > 0};
      }
    } else if (tag == DW_TAG_variable || tag == DW_TAG_formal_parameter) {
      add_variable(die, pc, in_scope, found);
    }
  }
}
// The rules of the frame at `address`, from the module's call frame
// information, to be freed; null where there are none.
Dwarf_Frame* frame_at(Dwfl_Module* module, std::uintptr_t address) noexcept {
  Dwarf_Addr bias = 0;
  Dwarf_CFI* cfi = dwfl_module_eh_cfi(module, &bias);
  if (cfi == nullptr) {
    cfi = dwfl_module_dwarf_cfi(module, &bias);
  }
  Dwarf_Frame* frame = nullptr;
  return cfi != nullptr && dwarf_cfi_addrframe(cfi, address - bias, &frame) == 0 ? frame : nullptr;
}

// The canonical frame address at `address`, as a register and an offset.
bool frame_address_rule(Dwfl_Module* module, std::uintptr_t address, Slot& rule) noexcept {
  Dwarf_Frame* frame = frame_at(module, address);
  if (frame == nullptr) {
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
  return known && (rule.size == rbp_number || rule.size == rsp_number);
}

// The frame base of `function` at `address`, as a register and an offset:
// the canonical frame address, as g++ has it, or the frame pointer, as
// clang++ has it, once the function has set the frame pointer up.
bool frame_base_rule(Dwarf_Die& function, const Unit& unit, std::uintptr_t address,
                     Slot& rule) noexcept {
  FrameBase base{};
  if (!frame_base_of(function, address - unit.bias, base) ||
      !frame_address_rule(unit.module, address, rule)) {
    return false;
  }
  if (!base.from_frame_pointer) {
    return true;
  }
  // In the prologue, and after the epilogue, the frame pointer is the caller's.
  if (rule.size != rbp_number) {
    return false;
  }
  rule = {base.offset, rbp_number};
  return true;
}

// The whole words of `dead` that no variable of `live` shares, from the
// frame's base, in order, merged where they touch.
std::size_t words_only_dead(const FrameVariables& found, Slots& words) noexcept {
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

// Whether the compiler described every call the function makes, as g++ and
// clang++ do only where they optimize: then its registers and slots hold
// values that no variable names.
bool described_as_optimized(Dwarf_Die& function) noexcept {
  return dwarf_hasattr_integrate(&function, DW_AT_call_all_calls) != 0 ||
         dwarf_hasattr_integrate(&function, DW_AT_GNU_all_call_sites) != 0;
}

// The words, from the canonical frame address, where the function at
// `address` keeps the registers that a call keeps, which hold its callers'
// values; false where the frame's rules are not known.
bool saved_registers(Dwfl_Module* module, std::uintptr_t address, FrameKept& kept) noexcept {
  Dwarf_Frame* frame = frame_at(module, address);
  if (frame == nullptr) {
    return false;
  }
  // rbx, rbp and r12 to r15, as DWARF numbers them.
  constexpr std::array<int, 6> kept_by_a_call{3, 6, 12, 13, 14, 15};
  bool known = true;
  kept.saved_count = 0;
  kept.frame_pointer_saved = INT64_MIN;
  for (const int number : kept_by_a_call) {
    std::array<Dwarf_Op, 3> memory{};
    Dwarf_Op* ops = nullptr;
    std::size_t count = 0;
    if (dwarf_frame_register(frame, number, memory.data(), &ops, &count) != 0) {
      known = false;
      break;
    }
    if (count == 0) {
      continue;  // the same as the caller's, or not kept
    }
    // The canonical frame address, plus an offset or not: where the register is kept.
    const bool offset_known =
        (count == 2 && ops[1].atom == DW_OP_plus_uconst) ||
        (count == 3 && ops[1].atom == DW_OP_consts && ops[2].atom == DW_OP_plus);
    known = ops[0].atom == DW_OP_call_frame_cfa && ops[count - 1].atom != DW_OP_stack_value &&
            (count == 1 || offset_known);
    if (!known) {
      break;
    }
    const std::int64_t offset = count == 1 ? 0 : static_cast<std::int64_t>(ops[1].number);
    kept.saved[kept.saved_count++] = offset;
    if (number == static_cast<int>(rbp_number)) {
      kept.frame_pointer_saved = offset;
    }
  }
  std::free(frame);
  return known;
}

}  // namespace

namespace {

// Whether the instruction at `address` is the first of its line: where it is
// not, a statement has begun, and its temporaries may be in use.
bool starts_its_line(Scopes& scopes, std::uintptr_t address) noexcept {
  Dwarf_Line* row = dwarf_getsrc_die(scopes.unit.die, address - scopes.unit.bias);
  int line = 0;
  const int function = scopes.innermost_subprogram();
  return row != nullptr && dwarf_lineno(row, &line) == 0 && function != scopes.count &&
         first_of_its_line(*scopes.unit.die, scopes.dies[static_cast<std::size_t>(function)],
                           address - scopes.unit.bias, line);
}

}  // namespace

bool frame_kept_at(std::uintptr_t address, FrameKept& kept) noexcept {
  Scopes scopes;
  if (!scopes_at(address, scopes)) {
    return false;
  }
  const int function = scopes.innermost_subprogram();
  if (function == scopes.count) {
    return false;
  }
  Dwarf_Die& die = scopes.dies[static_cast<std::size_t>(function)];
  if (described_as_optimized(die) || optimized_at(address) ||
      !frame_address_rule(scopes.unit.module, address, kept.cfa) ||
      !saved_registers(scopes.unit.module, address, kept)) {
    return false;
  }
  kept.live_count = 0;
  kept.reference_count = 0;
  kept.starts_its_line = true;
  // At its first instruction, a function has no variable in its frame yet,
  // nor a frame pointer of its own, as clang++'s frame base needs.
  if (kept.cfa.size == rsp_number && kept.cfa.offset == 8) {
    kept.base = kept.cfa;
    return true;
  }
  if (!frame_base_rule(die, scopes.unit, address, kept.base)) {
    return false;
  }
  FrameVariables found;
  gather_variables(die, address - scopes.unit.bias, found);
  if (!found.complete || found.optimized) {
    return false;
  }
  // Rounded outward: a word partly of a variable in scope is its.
  constexpr std::int64_t word = 8;
  for (std::size_t i = 0; i < found.live_count; ++i) {
    const Slot& live = found.live[i];
    const std::int64_t start = live.offset & -word;
    const std::int64_t end =
        (live.offset + static_cast<std::int64_t>(live.size) + word - 1) & -word;
    kept.live[i] = {start, static_cast<std::uint64_t>(end - start)};
  }
  kept.live_count = found.live_count;
  std::copy(found.references.begin(),
            found.references.begin() + static_cast<std::ptrdiff_t>(found.reference_count),
            kept.references.begin());
  kept.reference_count = found.reference_count;
  kept.starts_its_line = starts_its_line(scopes, address);
  return true;
}

std::size_t slots_out_of_scope_at(std::uintptr_t address, Slot& base, Slots& words) noexcept {
  Scopes scopes;
  if (!scopes_at(address, scopes)) {
    return 0;
  }
  const int function = scopes.innermost_subprogram();
  if (function == scopes.count || !frame_base_rule(scopes.dies[static_cast<std::size_t>(function)],
                                                   scopes.unit, address, base)) {
    return 0;
  }
  FrameVariables found;
  gather_variables(scopes.dies[static_cast<std::size_t>(function)], address - scopes.unit.bias,
                   found);
  const bool optimized =
      found.optimized || described_as_optimized(scopes.dies[static_cast<std::size_t>(function)]);
  return found.complete && !optimized ? words_only_dead(found, words) : 0;
}

bool returns_nothing_at(std::uintptr_t address) noexcept {
  Scopes scopes;
  if (!scopes_at(address, scopes)) {
    return false;
  }
  const int function = scopes.innermost_function();
  if (function == scopes.count) {
    return false;
  }
  Dwarf_Die& die = scopes.dies[static_cast<std::size_t>(function)];
  return dwarf_tag(&die) == DW_TAG_subprogram && dwarf_hasattr_integrate(&die, DW_AT_type) == 0;
}

bool optimized_at(std::uintptr_t address) noexcept {
  Unit unit;
  const char* producer = unit_at(address, unit) ? producer_of(*unit.die) : nullptr;
  return producer == nullptr || names_optimization(producer);  // unknown: the values count
}

#endif

}  // namespace checking_allocator
