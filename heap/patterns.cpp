#include "patterns.hpp"

#include <cstdint>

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

void fill(unsigned char* bytes, std::size_t size, Pattern pattern, std::uint32_t number) noexcept {
  const std::uint64_t word = word_of(pattern, number);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = byte_of(word, i);
  }
}

bool holds(const unsigned char* bytes, std::size_t size, Pattern pattern,
           std::uint32_t number) noexcept {
  const std::uint64_t word = word_of(pattern, number);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != byte_of(word, i)) {
      return false;
    }
  }
  return true;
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
