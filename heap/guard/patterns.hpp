// The bytes the heap writes into everything it owns, so that a stray read or
// write leaves a trace it can find, and a pointer read from there can be traced
// back to its block.
//
// Each 8 bytes of a pattern hold its tag in bytes 0 to 3 and 7 and a block's
// number in bytes 4 to 6. Read as a pointer, such a word is no address a
// program can hold; read as an int, either half is negative, so a count read
// from them runs no loop.
#ifndef CHECKING_ALLOCATOR_PATTERNS_HPP
#define CHECKING_ALLOCATOR_PATTERNS_HPP

#include <cstddef>
#include <cstdint>

namespace checking_allocator {

enum class Pattern : unsigned char {
  Fresh = 0xA5,
  Released = 0xDD,
  GuardBefore = 0xFB,
  GuardAfter = 0xFD
};

constexpr std::uint32_t highest_number = (std::uint32_t{1} << 24) - 1;

void fill(unsigned char* bytes, std::size_t size, Pattern pattern, std::uint32_t number) noexcept;

// Whether the `size` bytes at `bytes` still hold what fill() left there.
bool holds(const unsigned char* bytes, std::size_t size, Pattern pattern,
           std::uint32_t number) noexcept;

// The pattern that `pointer` was read from, if it was read from one.
bool read_from_pattern(const void* pointer, Pattern& pattern, std::uint32_t& number) noexcept;

}  // namespace checking_allocator

#endif
