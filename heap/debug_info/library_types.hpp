// What the members of the standard library's types mean, which the debug
// information does not say: which pointer ends a vector's elements, which
// count is a shared pointer's owners. These are rules of each library and its
// version, kept here, for libstdc++ as g++ 12 ships it and for libc++ 14. For
// libstdc++ the rules follow the library maintainers' own description of its
// members, its debugger's pretty-printers (on Debian,
// /usr/share/gcc/python/libstdcxx/v6/printers.py); for libc++, its headers.
// A type whose members are not those a rule expects is drawn by its members.
// Only the files of this room include it.
#ifndef CHECKING_ALLOCATOR_LIBRARY_TYPES_HPP
#define CHECKING_ALLOCATOR_LIBRARY_TYPES_HPP

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <elfutils/libdw.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "type_reading.hpp"
#include "types.hpp"

namespace checking_allocator {

// The standard types drawn in their own terms.
enum class Standard : unsigned char {
  None,
  Vector,
  String,
  SharedPointer,
  WeakPointer,
  Counts,  // the counts of a shared pointer's object, in its control block
  List,
  Map,
  Set,
  UnorderedMap,
  UnorderedSet,
  Optional,
  Array,
  Tuple,
  Unknown,  // of the standard library, with no rule here: drawn by its members
  Owners,   // the rows of the counts
  WeakOwners,
};

// Where a standard object's words are, from its start, by its library's rule.
struct Rule {
  Standard kind;
  bool libcxx;
  std::array<std::size_t, 3> words;  // as each kind says below
  std::size_t element_size;          // a vector's element, an optional's value
  Type element;
  // The word whose arrow a container's row draws, to its first element;
  // SIZE_MAX for none.
  std::size_t first;
  // An unordered container's word that points to its buckets; SIZE_MAX for none.
  std::size_t buckets;
};

// Which standard type a class is, by its name; None for the program's own.
Standard standard_kind(Dwarf_Die& type) noexcept;

// The rule for a class of a kind, with the places of its words: for a vector
// its first element, its end and its storage's end; a shared or weak pointer
// its object and its counts; the counts their owners and weak ones; a string
// its text and its length; a list, map, set or unordered container its count;
// an optional whether it holds a value, and where. False where the members
// are not as the rule expects, as another version of the library has them.
bool rule_for(Dwarf_Die& type, Standard kind, Rule& rule) noexcept;

// A node of a list, a map, a set or an unordered container: which
// container's, where in it its value lies and of what type, and whether the
// value is a map's key and value, as `first` and `second` of a pair inside it
// at `at`. None for any other class.
struct Node {
  Standard kind;
  Dwarf_Die value;
  std::size_t at;
  bool pair;
  std::size_t next;  // a list's link to its next node, in the order it keeps; SIZE_MAX for none
  // A map's or a set's links in its tree, to its parent and its children;
  // SIZE_MAX for a node of no tree.
  std::size_t parent;
  std::size_t left;
  std::size_t right;
};
bool node_of(Dwarf_Die& type, Node& node) noexcept;

// The type of a container's nodes, from the library's own name for a pointer
// to one inside it; 0 where the container keeps none, or none is found.
Type node_type_of(Dwarf_Die& container) noexcept;

// The elements of a tuple: where each lies in it, and its type, by its
// index, up to `most`; how many there are. libstdc++ keeps the last first.
struct Element {
  unsigned index;
  std::size_t at;
  Dwarf_Die type;
};
std::size_t tuple_elements(Dwarf_Die& tuple, Element* elements, std::size_t most) noexcept;

// The rule kept for a row: 0 for none. Rules live for the run.
std::uint16_t keep_rule(const Rule& rule) noexcept;
const Rule* kept_rule(std::uint16_t number) noexcept;

// Where the member at the end of a path, "_M_impl._M_start", lies in an
// object of `type`, through its bases and anonymous members.
bool member_place(const Dwarf_Die& type, const char* path, std::size_t& at) noexcept;

// The type of that member.
bool type_at_path(const Dwarf_Die& type, const char* path, Dwarf_Die& found) noexcept;

// The name a row of the kind takes where it is the whole block: "vector".
const char* kind_name(Standard kind) noexcept;

// The value of a row a rule draws, from its object's bytes, and what is
// shown beside it: "vector of 6" and "capacity 8".
bool rule_value(const Rule& rule, const unsigned char* object, std::size_t object_size, Reader read,
                Text& value, Text& beside) noexcept;

// A string's text, quoted, cut short past 40 characters, with its length
// beside it where it is cut.
void quote(const unsigned char* text, std::size_t length, Text& value, Text& beside) noexcept;

// Whether the standard library's name is one the learner does not write, as
// an inline namespace ("__cxx11", "__1").
bool inline_namespace(Dwarf_Die& scope) noexcept;

}  // namespace checking_allocator

#endif

#endif
