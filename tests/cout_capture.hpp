// Sends std::cout into a fixed buffer for as long as it lives. The buffer
// never grows, so capturing output makes no allocation of its own and does
// not disturb a test that counts allocations.
#ifndef COUT_CAPTURE_HPP
#define COUT_CAPTURE_HPP

#include <array>
#include <iostream>
#include <streambuf>
#include <string>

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

private:
  std::array<char, 1 << 16> buffer_{};
  std::streambuf* saved_;
};

#endif
