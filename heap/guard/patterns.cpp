#include "patterns.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace checking_allocator {

namespace {

std::uint64_t word_of(Pattern pattern, std::uint32_t number) noexcept {
  const std::uint64_t tag = static_cast<unsigned char>(pattern);
  return tag << 56 | std::uint64_t{number} << 32 | tag * 0x01010101U;
}

// The word's 8 bytes in memory, as fill() lays them out.
std::array<unsigned char, 8> bytes_of_word(std::uint64_t word) noexcept {
  std::array<unsigned char, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>(word >> (8 * i));
  }
  return bytes;
}

// Most blocks and guards are a few words long: those go a whole word at a
// time, the first `by_words` bytes of any longer run too.
constexpr std::size_t by_words = 64;

}  // namespace

// A pattern repeats every 8 bytes, so once its first words are in place the
// rest is a copy of what comes before: a few long copies, not a loop over
// every byte, which matters for the page's worth of guard before a block.
void fill(unsigned char* bytes, std::size_t size, Pattern pattern, std::uint32_t number) noexcept {
  const std::array<unsigned char, 8> word = bytes_of_word(word_of(pattern, number));
  std::size_t filled = 0;
  for (; filled + word.size() <= size && filled < by_words; filled += word.size()) {
    std::memcpy(bytes + filled, word.data(), word.size());
  }
  for (; filled < size && filled < by_words; ++filled) {
    bytes[filled] = word[filled % word.size()];
  }
  while (filled < size) {
    const std::size_t copied = filled < size - filled ? filled : size - filled;
    std::memcpy(bytes + filled, bytes, copied);
    filled += copied;
  }
}

bool holds(const unsigned char* bytes, std::size_t size, Pattern pattern,
           std::uint32_t number) noexcept {
  const std::array<unsigned char, 8> word = bytes_of_word(word_of(pattern, number));
  std::size_t i = 0;
  for (; i + word.size() <= size && i < by_words; i += word.size()) {
    if (std::memcmp(bytes + i, word.data(), word.size()) != 0) {
      return false;
    }
  }
  for (; i < size && i < by_words; ++i) {
    if (bytes[i] != word[i % word.size()]) {
      return false;
    }
  }
  // Every byte past the first words equals the one `by_words` before it.
  return size <= by_words || std::memcmp(bytes + by_words, bytes, size - by_words) == 0;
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
