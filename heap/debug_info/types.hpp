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
// of their offsets.
enum class Row : unsigned char { Pointer, Value, Other };
struct Member {
  const char* name;  // "wheelCount", "[0]"; lives until the next call
  std::size_t offset;
  std::size_t size;
  Row row;
  Type type;
};

// Calls `each` for each row of the layout, up to `most`; returns how many it has in all.
std::size_t members_of(const Layout& layout, std::size_t most,
                       void (*each)(const Member& member, void* argument), void* argument) noexcept;

// The value of a member that is not a pointer, as text, from its bytes:
// "6", "true", "'c'", "2.5"; false where its type is no number.
bool value_of(const Member& member, const unsigned char* bytes, char* text,
              std::size_t size) noexcept;

}  // namespace checking_allocator

#endif
