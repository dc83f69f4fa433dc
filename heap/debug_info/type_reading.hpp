// What the readers of types and of variables share: memory of their own, text
// of a fixed size, and what a type's entry in the debug information says.
// Only the files of this room include it.
#ifndef CHECKING_ALLOCATOR_TYPE_READING_HPP
#define CHECKING_ALLOCATOR_TYPE_READING_HPP

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <dwarf.h>
#include <elfutils/libdw.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "system/mapped.hpp"
#include "types.hpp"

namespace checking_allocator {

// The records of this room are Mapped (system/mapped.hpp): memory straight
// from the system, as the heap keeps its own. What libdw allocates comes from
// malloc(), which the heap does not record.

// A class, a struct or a union; a pointer or a reference of either kind.
inline bool is_class(int tag) noexcept {
  return tag == DW_TAG_structure_type || tag == DW_TAG_class_type || tag == DW_TAG_union_type;
}

inline bool is_pointer(int tag) noexcept {
  return tag == DW_TAG_pointer_type || tag == DW_TAG_reference_type ||
         tag == DW_TAG_rvalue_reference_type;
}

// Text built up in a buffer of fixed size, cut where it is full.
struct Text {
  std::array<char, 512> bytes{};
  std::size_t used = 0;

  void add(const char* text) noexcept {
    for (; *text != '\0' && used + 1 < bytes.size(); ++text) {
      bytes[used++] = *text;
    }
    bytes[used] = '\0';
  }
  void add_number(unsigned long long number) noexcept {
    std::array<char, 24> digits{};
    static_cast<void>(std::snprintf(digits.data(), digits.size(), "%llu", number));
    add(digits.data());
  }
  const char* c_str() const noexcept { return bytes.data(); }
};

int tag_of(Dwarf_Die& die) noexcept;

// The type of a variable, a member or a pointer.
bool type_of(Dwarf_Die& die, Dwarf_Die& type) noexcept;

// A data member's or a base class's place in its class, and its type; false
// for any other child, and for one the debug information gives no place, as
// a union's members, which lie at its start.
inline bool placed_member(Dwarf_Die& member, Dwarf_Word& where, Dwarf_Die& type) noexcept {
  const int tag = dwarf_tag(&member);
  Dwarf_Attribute attribute;
  return (tag == DW_TAG_member || tag == DW_TAG_inheritance) &&
         dwarf_attr(&member, DW_AT_data_member_location, &attribute) != nullptr &&
         dwarf_formudata(&attribute, &where) == 0 && type_of(member, type);
}

// Calls visit(member, tag, member_type, where) for each data member and base
// class of `type` whose type and place within it are known.
template <typename Visit>
// NOLINTNEXTLINE(misc-no-recursion): a visit may walk a member's own members
void for_each_member(Dwarf_Die& type, Visit visit) noexcept {
  Dwarf_Die member;
  if (dwarf_child(&type, &member) != 0) {
    return;
  }
  do {
    Dwarf_Word where = 0;
    Dwarf_Die member_type;
    if (!placed_member(member, where, member_type)) {
      continue;
    }
    visit(member, tag_of(member), member_type, static_cast<std::size_t>(where));
  } while (dwarf_siblingof(&member, &member) == 0);
}

// Its name, as DW_AT_name has it; null for none.
const char* name_of(Dwarf_Die& die) noexcept;

// A type's size in bytes, 0 where unknown.
std::size_t size_of(Dwarf_Die& die) noexcept;

// The type a pointer stored `offset` bytes into an object of `type` points to.
Type pointee_within(Dwarf_Die type, std::size_t offset) noexcept;

// The type itself, as types.hpp numbers it: the same type is always the same number.
Type intern_type(Dwarf_Die& die) noexcept;

// The entry of a type so numbered, typedefs and qualifiers peeled off; false for none.
bool die_of(Type type, Dwarf_Die& die) noexcept;

}  // namespace checking_allocator

#endif

#endif
