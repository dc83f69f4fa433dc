/*
 * Reads DWARF location expressions through libdw. frame_base_of() reduces a function's frame base
 * to the canonical frame address or to the frame pointer plus an offset, and place_of() gives a
 * variable's offset from that base, so a slot's address takes both. Each wants `pc` as the debug
 * information counts it, without the module's bias.
 */
#include "places.hpp"

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <dwarf.h>

#include <cstddef>

namespace checking_allocator {

bool frame_base_of(Dwarf_Die& function, Dwarf_Addr pc, FrameBase& base) noexcept {
  Dwarf_Attribute attribute;
  Dwarf_Op* expression = nullptr;
  std::size_t length = 0;
  if (dwarf_attr_integrate(&function, DW_AT_frame_base, &attribute) == nullptr ||
      dwarf_getlocation_addr(&attribute, pc, &expression, &length, 1) != 1 || length != 1) {
    return false;
  }
  const Dwarf_Op& op = expression[0];
  if (op.atom == DW_OP_call_frame_cfa) {
    base = {false, 0};
    return true;
  }
  if (frame_register >= 0 && op.atom == DW_OP_reg0 + frame_register) {
    base = {true, 0};
    return true;
  }
  // `DW_OP_breg6 16` on x86-64 gives {true, 16}. The operand is kept unsigned, so the cast brings
  // back a negative offset.
  if (frame_register >= 0 && op.atom == DW_OP_breg0 + frame_register) {
    base = {true, static_cast<std::int64_t>(op.number)};
    return true;
  }
  return false;
}

namespace {

bool is_location_list(Dwarf_Attribute& attribute) noexcept {
  const unsigned int form = dwarf_whatform(&attribute);
  return form == DW_FORM_sec_offset || form == DW_FORM_loclistx || form == DW_FORM_data4 ||
         form == DW_FORM_data8;
}

}  // namespace

Place place_of(Dwarf_Die& variable, Dwarf_Addr pc, Location& location) noexcept {
  Dwarf_Attribute attribute;
  if (dwarf_attr(&variable, DW_AT_location, &attribute) == nullptr) {
    return Place::Elsewhere;
  }
  // Set before the look-up, so it holds even where no entry of the list covers `pc` and the answer
  // is Unknown.
  location.listed = is_location_list(attribute);
  Dwarf_Op* expression = nullptr;
  std::size_t length = 0;
  if (dwarf_getlocation_addr(&attribute, pc, &expression, &length, 1) != 1 || length == 0) {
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
  location.offset = static_cast<std::int64_t>(expression[0].number);
  // `DW_OP_fbreg -20` alone gives offset -20 and `itself` true; any operation after it makes
  // `itself` false.
  location.itself = length == 1;
  return Place::Frame;
}

}  // namespace checking_allocator

#endif
