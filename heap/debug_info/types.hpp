// What the program's debug information says of a type a pointer points to,
// which gives the block it points into its type, its members and their
// values, as the drawing shows them. Found with elfutils' libdw; without it,
// no block is typed.
#ifndef CHECKING_ALLOCATOR_TYPES_HPP
#define CHECKING_ALLOCATOR_TYPES_HPP

#include <cstddef>
#include <cstdint>

namespace checking_allocator {

// A type of the program's, 0 for none known. It stays the same for the run.
using Type = std::uint32_t;

// How a block is stored: `count` objects of `element`, from `first` bytes
// past its start (an array with a destructor keeps its count before them);
// count 0 for a single object.
struct Layout {
  Type element;
  std::uint32_t count;
  std::size_t first;
};

// The layout of a block of `size` bytes that a pointer to `pointee` points
// into at `offset`, or none where the pointee does not fit it.
Layout layout_of(Type pointee, std::size_t size, std::size_t offset, bool array) noexcept;

// How sure a type is: a pointer to a class says more than one to char, which
// says more than void.
int specificity(Type type) noexcept;

// The class of the object at `object`, where `type` is a class with a
// vtable: the class whose vtable the object points to, as a pointer to a
// base points to a derived class's object. Otherwise `type` itself.
Type dynamic_type(Type type, const unsigned char* object) noexcept;

// Whether the bytes of a block, from `start`, can be objects of `layout`: an
// object of a class with a vtable points to one, as a stale pointer's type
// says of bytes that are no such object.
bool fits(const Layout& layout, const unsigned char* start) noexcept;

// Whether an object of `outer` starts with one of `inner`, as a car starts
// with its vector, or a class with its base: then `outer` says more.
bool encloses(Type outer, Type inner) noexcept;

// Its size in bytes, 0 where unknown.
std::size_t element_size(Type type) noexcept;

// The type a pointer stored at `offset` of a block laid out so points to.
Type member_pointee(const Layout& layout, std::size_t offset) noexcept;

// "Wheel*[6]" for a block laid out so, and "Car, with its counts" for the
// one block of std::make_shared<Car>; the text lives until the next call.
const char* type_name(const Layout& layout) noexcept;

// The rows a box of a block shows, each a member or an element, in the order
// of their offsets. A standard type is one row in its own terms, by its
// library's rules (library_types.hpp): a container or a string its summary,
// "vector of 6", a shared or a weak pointer the words it points with, and
// the counts of a shared object its owners and weak pointers, as values.
// A node of a list, map or set starts with the library's own links to the
// other nodes, one row. A standard type that no rule here knows, or whose
// members are not as its rule expects, is drawn by its members, after a row
// that says so, a note, of no size.
enum class Row : unsigned char { Pointer, Value, Other, Summary, Shared, Weak, Link, Note };
struct Member {
  const char* name;  // "wheelCount", "[0]"; lives until the next call
  std::size_t offset;
  std::size_t size;
  Row row;
  Type type;
  std::uint16_t rule;  // the rule of the standard type it shows, 0 for none
  std::size_t object;  // where that standard object starts
  // The word whose arrow a container's row draws, to its first element, or
  // a list's node's links, to its next; SIZE_MAX where every word's is drawn.
  std::size_t first;
};

// Calls `each` for each row of the layout, up to `most`; returns how many it has in all.
std::size_t members_of(const Layout& layout, std::size_t most,
                       void (*each)(const Member& member, void* argument), void* argument) noexcept;

// The value of a member that is not a pointer, as text, from its bytes:
// "6", "true", "'c'", "2.5"; false where its type is no number.
bool value_of(const Member& member, const unsigned char* bytes, char* text,
              std::size_t size) noexcept;

// The bytes of the heap's block from `address`, for `size` bytes, where they
// lie in one live block; otherwise null.
using Reader = const unsigned char* (*)(std::uintptr_t address, std::size_t size);

// The value of a row of a standard type, from the bytes of the block it is
// in: "vector of 6", with "capacity 8" beside it, or a string's text, quoted,
// cut with its length beside it; false where it has none.
bool standard_value(const Member& member, const unsigned char* block, Reader read, char* text,
                    std::size_t size, char* beside, std::size_t beside_size) noexcept;

// Whether the word at `offset` of a block laid out so is one of the links
// of a node of a list, a map or a set: the nodes it links are of its type.
bool links_at(const Layout& layout, std::size_t offset) noexcept;

// The node after `node`, of a map or a set laid out so, in the order of its
// keys: where its block starts, 0 for the last, or for no node of a tree.
// `read` gives the bytes of each node it passes through.
std::uintptr_t next_in_order(const Layout& layout, const unsigned char* node, Reader read) noexcept;

// A string's text, quoted, cut short when long, with its length beside it then.
void quoted_text(const unsigned char* bytes, std::size_t length, char* text, std::size_t size,
                 char* beside, std::size_t beside_size) noexcept;

// What a word of an object of `type`, `within` bytes into it, is where a
// rule knows it: a vector's first element, so its storage is drawn as its
// elements, `made` of them made so far, or a string's text, so its block is
// drawn as the text. `word` is where the word lies now.
// An unordered container's buckets are its blocks too.
enum class Pointed : unsigned char { Nothing, Elements, Text, Buckets };
struct Points {
  Pointed to;
  const char* name;  // the object's row, "wheels"; lives until the next call
  std::size_t made;
  bool whole;  // the object is the whole of `type`, and its name that of its kind, "vector"
};
Points points_of(Type type, std::size_t within, const unsigned char* word) noexcept;

// The name of the block a vector's storage or a string's text is in: "wheels'
// elements", "the text of name"; lives until the next call.
const char* pointed_name(Pointed to, const char* name) noexcept;

}  // namespace checking_allocator

#endif
