// Where an address of code lies in the debug information: its module, the
// unit that holds it, and the scopes around it, the innermost first, as they
// nest in the unit: each lexical block, each function inlined there and the
// function it was inlined into, up to the unit. dwarf_getscopes() finds them
// in g++'s units, and gives up on a whole unit at the first entry whose
// address it cannot read, as in clang++'s, finding none or failing: there the
// unit is walked instead, so that every part that asks about an address gets
// the same answer for both. Only the parts in debug_info/ ask libdw; this is their one way to an
// address's scopes.
#ifndef CHECKING_ALLOCATOR_SCOPES_HPP
#define CHECKING_ALLOCATOR_SCOPES_HPP

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <array>

namespace checking_allocator {

// The module and the unit of an address, and the bias that takes a module's
// addresses to the process's.
struct Unit {
  Dwfl_Module* module = nullptr;
  Dwarf_Die* die = nullptr;
  Dwarf_Addr bias = 0;
};

// The unit of `address`, in this process's modules; false where none holds it.
bool unit_at(Dwarf_Addr address, Unit& unit) noexcept;

// Whether `pc`, an address in `unit` at `line`, is the first instruction of
// its line within `function`, the line's lowest row, which a loop's first
// turn starts at and a statement alone on its line starts with.
bool first_of_its_line(Dwarf_Die& unit, Dwarf_Die& function, Dwarf_Addr pc, int line) noexcept;

// The compiler's own line in a unit's debug information (DW_AT_producer),
// "GNU C++17 12.2.0 -mtune=generic -march=x86-64 -g -O2", or null: g++
// records its flags there, clang++ 14 only its name and version.
const char* producer_of(Dwarf_Die& unit) noexcept;

// Whether that line names optimization: the last -O given decides, as it
// does for the compiler; -O alone is -O1, and none is -O0.
bool names_optimization(const char* producer) noexcept;

// The scopes around an address, the innermost first. Nesting deeper than the
// array holds loses the outermost.
struct Scopes {
  Unit unit;
  std::array<Dwarf_Die, 32> dies{};
  int count = 0;

  // The index of the innermost function, inlined or not, or `count` for none.
  [[nodiscard]] int innermost_function() noexcept;
  // The index of the innermost function that was not inlined, or `count`.
  [[nodiscard]] int innermost_subprogram() noexcept;
};

// The scopes around `address`; false where no unit holds it or no scope does.
bool scopes_at(Dwarf_Addr address, Scopes& scopes) noexcept;

// Whether `scope` is a function's, inlined or not.
bool is_function(Dwarf_Die& scope) noexcept;

}  // namespace checking_allocator

#endif

#endif
