// What the heap knows of every block it has made: a record for each number,
// found by number or by the address the program got, and the blocks still
// held in the order they were made. The records sit in memory mapped for them,
// not in the heap they describe, and grow as blocks are made.
#ifndef CHECKING_ALLOCATOR_BLOCKS_HPP
#define CHECKING_ALLOCATOR_BLOCKS_HPP

#include <cstddef>
#include <cstdint>

namespace checking_allocator {

// The aligned forms are those of a type declared with an alignment beyond
// what operator new promises, as alignas(64).
enum class Form : unsigned char { Single, Array, AlignedSingle, AlignedArray };

// Whether a block of this form is an array, whatever its alignment.
constexpr bool of_an_array(Form form) noexcept {
  return form == Form::Array || form == Form::AlignedArray;
}

const char* new_of(Form form) noexcept;
const char* delete_of(Form form) noexcept;
const char* bytes_of(std::size_t size) noexcept;  // "byte" or "bytes"

// Released blocks are held back before they are given back for good.
enum class State : unsigned char { Live, Held, GivenBack };

struct Block {
  unsigned char* start;  // what the program got
  std::size_t size;
  std::uint32_t number;
  Form form;
  State state;
  bool on_pages;             // against a page with no access, or with guard bytes only
  bool at_start;             // on pages, with the page with no access before it
  std::size_t alignment;     // of its start
  std::uint32_t first_page;  // of its pages, guard page included, when on_pages
  std::uint32_t pages;
  std::uint32_t older;  // the live blocks, in the order they were made; 0 for none
  std::uint32_t newer;
};

// Records a new block under the next number and returns it.
Block& new_block(unsigned char* start, std::size_t size, Form form, std::size_t alignment) noexcept;

std::uint32_t blocks_made() noexcept;
Block& block(std::uint32_t number) noexcept;

// The number of the newest block that started at `start`, or 0.
std::uint32_t number_at(const void* start) noexcept;

// Stops the run where the C library's `call`, free() or realloc() or their
// kin, is given one of the heap's blocks, which no malloc() handed out: the C
// library would abort on it with a line of its own, or take it for its own.
void refuse_a_block(const char* call, const void* memory) noexcept;

// Whether `count` elements of `size` bytes, which reallocarray() asks of
// realloc(), fit in a size; where not, errno is ENOMEM, as the C library's
// reallocarray() sets it.
bool elements_fit(std::size_t count, std::size_t size) noexcept;

// The oldest live block; follow Block::newer from there.
std::uint32_t oldest_live() noexcept;
void no_longer_live(const Block& released) noexcept;

// How many blocks are live: made and not yet released.
std::size_t live_blocks() noexcept;

}  // namespace checking_allocator

#endif
