#include "patterns.hpp"

#include <cstdint>
#include <cstring>

namespace checking_allocator {

namespace {

std::uint64_t word_of(Pattern pattern, std::uint32_t number) noexcept {
  const std::uint64_t tag = static_cast<unsigned char>(pattern);
  return tag << 56 | std::uint64_t{number} << 32 | tag * 0x01010101U;
}

unsigned char byte_of(std::uint64_t word, std::size_t i) noexcept {
  return static_cast<unsigned char>(word >> (8 * (i % 8)));
}

}  // namespace

// A pattern repeats every 8 bytes, so once its first word is in place the
// rest is a copy of what comes before: a few long copies, not a loop over
// every byte, which matters for the page's worth of guard before a block.
void fill(unsigned char* bytes, std::size_t size, Pattern pattern, std::uint32_t number) noexcept {
  const std::uint64_t word = word_of(pattern, number);
  std::size_t filled = 0;
  for (; filled < size && filled < sizeof word; ++filled) {
    bytes[filled] = byte_of(word, filled);
  }
  while (filled < size) {
    const std::size_t copied = filled < size - filled ? filled : size - filled;
    std::memcpy(bytes + filled, bytes, copied);
    filled += copied;
  }
}

bool holds(const unsigned char* bytes, std::size_t size, Pattern pattern,
           std::uint32_t number) noexcept {
  const std::uint64_t word = word_of(pattern, number);
  std::size_t i = 0;
  for (; i < size && i < sizeof word; ++i) {
    if (bytes[i] != byte_of(word, i)) {
      return false;
    }
  }
  // Every byte past the first word equals the one 8 before it.
  return size <= sizeof word || std::memcmp(bytes + sizeof word, bytes, size - sizeof word) == 0;
}

bool read_from_pattern(const void* pointer, Pattern& pattern, std::uint32_t& number) noexcept {
  const auto word = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
  pattern = static_cast<Pattern>(word & 0xFFU);
  number = static_cast<std::uint32_t>(word >> 32) & highest_number;
  switch (pattern) {
    case Pattern::Fresh:
    case Pattern::Released:
    case Pattern::GuardBefore:
    case Pattern::GuardAfter:
      return word == word_of(pattern, number);
  }
  return false;
}

}  // namespace checking_allocator
