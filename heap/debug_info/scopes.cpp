#include "scopes.hpp"

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <dwarf.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "this_process.hpp"

namespace checking_allocator {

namespace {

// The scopes from the unit inward, as they are found.
struct Path {
  std::array<Dwarf_Die, 64> dies{};
  int count = 0;

  bool add(const Dwarf_Die& die) noexcept {
    if (count == static_cast<int>(dies.size())) {
      return false;
    }
    dies[static_cast<std::size_t>(count++)] = die;
    return true;
  }
};

bool holds_functions(int tag) noexcept {
  return tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type ||
         tag == DW_TAG_union_type;
}

// The function whose code holds `pc`, among the children of `parent`, in
// their namespaces and classes, with the scopes on the way to it.
// NOLINTNEXTLINE(misc-no-recursion): namespaces and classes nest, as deep as the path holds
bool find_function(Dwarf_Die& parent, Dwarf_Addr pc, Path& path) noexcept {
  Dwarf_Die child;
  if (dwarf_child(&parent, &child) != 0) {
    return false;
  }
  do {
    const int tag = dwarf_tag(&child);
    if (tag == DW_TAG_subprogram && dwarf_haspc(&child, pc) > 0) {
      return path.add(child);
    }
    if (holds_functions(tag) && path.add(child)) {
      if (find_function(child, pc, path)) {
        return true;
      }
      --path.count;
    }
  } while (dwarf_siblingof(&child, &child) == 0);
  return false;
}

// The lexical blocks and inlined calls within the innermost scope of `path`
// whose ranges hold `pc`, each within the one before.
void find_blocks(Dwarf_Addr pc, Path& path) noexcept {
  for (bool deeper = true; deeper;) {
    deeper = false;
    Dwarf_Die child;
    if (dwarf_child(&path.dies[static_cast<std::size_t>(path.count - 1)], &child) != 0) {
      return;
    }
    do {
      const int tag = dwarf_tag(&child);
      if ((tag == DW_TAG_lexical_block || tag == DW_TAG_inlined_subroutine) &&
          dwarf_haspc(&child, pc) > 0) {
        deeper = path.add(child);
        break;
      }
    } while (dwarf_siblingof(&child, &child) == 0);
  }
}

// Keeps the `count` scopes of `outward`, the innermost first, or as many of
// the innermost as fit.
void keep(const Dwarf_Die* outward, int count, Scopes& scopes) noexcept {
  const int most = static_cast<int>(scopes.dies.size());
  scopes.count = count < most ? count : most;
  for (int i = 0; i < scopes.count; ++i) {
    scopes.dies[static_cast<std::size_t>(i)] = outward[i];
  }
}

}  // namespace

bool is_function(Dwarf_Die& scope) noexcept {
  const int tag = dwarf_tag(&scope);
  return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine;
}

int Scopes::innermost_function() noexcept {
  int i = 0;
  while (i < count && !is_function(dies[static_cast<std::size_t>(i)])) {
    ++i;
  }
  return i;
}

int Scopes::innermost_subprogram() noexcept {
  int i = 0;
  while (i < count && dwarf_tag(&dies[static_cast<std::size_t>(i)]) != DW_TAG_subprogram) {
    ++i;
  }
  return i;
}

bool unit_at(Dwarf_Addr address, Unit& unit) noexcept {
  Dwfl* dwfl = this_process();
  unit.module = dwfl == nullptr ? nullptr : dwfl_addrmodule(dwfl, address);
  unit.bias = 0;
  unit.die =
      unit.module == nullptr ? nullptr : dwfl_module_addrdie(unit.module, address, &unit.bias);
  return unit.die != nullptr;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the unit, then the function in it
bool first_of_its_line(Dwarf_Die& unit, Dwarf_Die& function, Dwarf_Addr pc, int line) noexcept {
  Dwarf_Lines* lines = nullptr;
  std::size_t count = 0;
  Dwarf_Addr low = 0;
  Dwarf_Addr high = 0;
  if (dwarf_getsrclines(&unit, &lines, &count) != 0 || dwarf_lowpc(&function, &low) != 0 ||
      dwarf_highpc(&function, &high) != 0) {
    return false;
  }
  Dwarf_Addr first = pc;
  for (std::size_t i = 0; i < count; ++i) {
    Dwarf_Line* row = dwarf_onesrcline(lines, i);
    Dwarf_Addr address = 0;
    int number = 0;
    if (row != nullptr && dwarf_lineaddr(row, &address) == 0 && dwarf_lineno(row, &number) == 0 &&
        number == line && address >= low && address < high) {
      first = std::min(first, address);
    }
  }
  return first == pc;
}

const char* producer_of(Dwarf_Die& unit) noexcept {
  Dwarf_Attribute attribute;
  return dwarf_formstring(dwarf_attr_integrate(&unit, DW_AT_producer, &attribute));
}

bool names_optimization(const char* producer) noexcept {
  bool with = false;
  for (const char* at = std::strstr(producer, " -O"); at != nullptr;
       at = std::strstr(at + 1, " -O")) {
    with = at[3] != '0';
  }
  return with;
}

bool scopes_at(Dwarf_Addr address, Scopes& scopes) noexcept {
  scopes.count = 0;
  if (!unit_at(address, scopes.unit)) {
    return false;
  }
  const Dwarf_Addr pc = address - scopes.unit.bias;
  // dwarf_getscopes() goes on from an inlined function to where it was
  // written; the scopes it was inlined into come from its place in the unit.
  Dwarf_Die* at_pc = nullptr;
  const int found = dwarf_getscopes(scopes.unit.die, pc, &at_pc);
  Dwarf_Die innermost{};
  if (found > 0) {
    innermost = at_pc[0];
  }
  std::free(at_pc);
  if (found > 0) {
    Dwarf_Die* nested = nullptr;
    const int count = dwarf_getscopes_die(&innermost, &nested);
    keep(nested, count, scopes);
    std::free(nested);
    return scopes.count > 0;
  }
  Path path;
  if (!path.add(*scopes.unit.die) || !find_function(*scopes.unit.die, pc, path)) {
    return false;
  }
  find_blocks(pc, path);
  std::array<Dwarf_Die, 64> inward_first{};
  for (int i = 0; i < path.count; ++i) {
    inward_first[static_cast<std::size_t>(i)] =
        path.dies[static_cast<std::size_t>(path.count - 1 - i)];
  }
  keep(inward_first.data(), path.count, scopes);
  return true;
}

}  // namespace checking_allocator

#endif
