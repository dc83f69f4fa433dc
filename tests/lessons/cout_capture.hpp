// Sends std::cout into a fixed buffer for as long as it lives. The buffer
// never grows, so capturing output makes no allocation of its own and does
// not disturb a test that counts allocations.
#ifndef COUT_CAPTURE_HPP
#define COUT_CAPTURE_HPP

#include <array>
#include <cstddef>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

class CoutCapture : private std::streambuf {
public:
  CoutCapture() : saved_(std::cout.rdbuf(this)) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  ~CoutCapture() override {
    std::cout.rdbuf(saved_);
    std::cout.clear();
  }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;

  // Everything written so far. Output past the buffer's end is lost and
  // leaves std::cout failed, which a test comparing text will notice.
  std::string text() const { return {pbase(), pptr()}; }

  // How much of text() had been written at each flush so far, in order.
  std::vector<std::size_t> flushes() const {
    return {flushes_.begin(), flushes_.begin() + static_cast<std::ptrdiff_t>(flush_count_)};
  }

private:
  int sync() override {
    if (flush_count_ < flushes_.size()) {
      flushes_[flush_count_++] = static_cast<std::size_t>(pptr() - pbase());
    }
    return 0;
  }

  std::array<char, 1 << 16> buffer_{};
  std::array<std::size_t, 64> flushes_{};
  std::size_t flush_count_ = 0;
  std::streambuf* saved_;
};

#endif
