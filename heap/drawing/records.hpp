// What the drawing's two files share as they write the page: drawing.cpp,
// which writes the steps, the looks at the heap's calls and what the run
// prints, and line_steps.cpp, which writes the state at each line step. Only
// they include it.
#ifndef CHECKING_ALLOCATOR_DRAWING_RECORDS_HPP
#define CHECKING_ALLOCATOR_DRAWING_RECORDS_HPP

#include <cstddef>
#include <cstdint>

#include "debug_info/types.hpp"
#include "look/holders.hpp"
#include "system/mapped.hpp"

namespace checking_allocator::records {

// The page as it is written: past `most_steps` steps, and as many line steps,
// it says where it stops.
extern std::uint32_t most_steps;
extern std::uint32_t step;  // allocations and releases so far
extern bool ended;          // at exit, or at a fault
extern bool writing;        // a record, which nothing the program prints may split

// The rows of a block's box, as many as it shows.
constexpr std::size_t most_rows = 32;

// Whether this process draws the run (drawing.cpp says when it does not).
bool drawing() noexcept;

// Text into the page, through a buffer that flush() writes out; a string as
// a JavaScript string, which no byte of the text can end early.
void put(const char* text, std::size_t size) noexcept;
void put(const char* text) noexcept;
void put_number(unsigned long long number) noexcept;
void put_string(const char* text, std::size_t size) noexcept;
void put_string(const char* text) noexcept;
void flush() noexcept;

// The text of one of the program's files, the first time a record names it.
void put_source(const char* name, std::size_t length) noexcept;

std::uint64_t digest(const char* text, std::size_t size) noexcept;

// The bytes of the live block that starts at `address` and holds `size`
// bytes, as a long string's text is read from its own block; null for none.
const unsigned char* live_bytes(std::uintptr_t address, std::size_t size) noexcept;

// A hold drawn, with the number of its arrow in the page, and where the
// pointer points into its block: the size of the block for one past its end.
struct Drawn {
  Hold hold;
  std::uint32_t arrow;
  std::size_t at;
};

// Any order that tells every field apart.
bool before(const Drawn& left, const Drawn& right) noexcept;

// The holds drawn at the last record of a kind, in order: the steps' looks,
// at the calls, and the line steps', each of which says what changed since
// the last of its own kind.
struct Chain {
  Mapped<Drawn> drawn;
};
extern Chain at_lines;

// The holds of the look being recorded, in order, which then take the
// chain's place; and whether each block has been drawn lost.
extern Mapped<Drawn> found;
extern Mapped<unsigned char> drawn_lost;

// Where the pointer stored at `hold` points into its block.
std::size_t offset_into(const Hold& hold) noexcept;

// "[added holds],[numbers of arrows removed]" since the chain's last record,
// from `found`, which the chain then draws.
void put_changes(Chain& chain) noexcept;

// The values of the members of the blocks held that changed since the last
// record.
void put_values(const Hold* holding, std::size_t count) noexcept;

// Takes `pointee` as the type of the block `hold` points into, where it says
// more than what was known of it, as the holds of a look do.
void type_by(const Hold& hold, Type pointee) noexcept;

// What a word of a variable of `type`, `within` bytes into it, tells of the
// block it points to, as at a call: a vector's storage, with how many of its
// elements are made as the vector now says, or a string's text.
void type_by_its_variable(const Hold& hold, Type type, std::size_t within,
                          const char* name) noexcept;

// A step through the program's lines, within the current step
// (line_steps.cpp).
void put_line_step(const void* instruction, std::uintptr_t stack_pointer) noexcept;

}  // namespace checking_allocator::records

#endif
