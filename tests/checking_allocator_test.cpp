#include <array>
#include <csignal>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "checking_allocator.hpp"

// The death tests make each wrong release on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif

namespace {

// The allocator's line for a wrong release of `block`.
std::string wrong_release(const char* release, const void* block, const char* fault) {
  std::ostringstream line;
  line << "checking_allocator: " << release << " of " << block << ", " << fault << "\n";
  return line.str();
}

// NOLINTBEGIN(clang-analyzer-cplusplus.NewDelete,clang-analyzer-unix.MismatchedDeallocator)

// Each block is made here, outside the statement that dies, so its address is
// known to the line; the process that dies is a copy, so the block is still
// this process's to release afterwards.

TEST(CheckingAllocatorDeathTest, StopsAtTheReleaseOfABlockNeverAllocated) {
  int on_the_stack = 0;
  EXPECT_EXIT(::operator delete(&on_the_stack), testing::KilledBySignal(SIGABRT),
              testing::Eq(wrong_release("delete", &on_the_stack, "a block never allocated")));
}

TEST(CheckingAllocatorDeathTest, StopsAtTheSecondReleaseOfABlock) {
  void* block = ::operator new(16);
  EXPECT_EXIT(
      {
        ::operator delete(block);
        ::operator delete(block);
      },
      testing::KilledBySignal(SIGABRT),
      testing::Eq(wrong_release("delete", block, "a block already released")));
  ::operator delete(block);
}

TEST(CheckingAllocatorDeathTest, StopsAtDeleteOfABlockFromNewArray) {
  void* block = ::operator new[](16);
  EXPECT_EXIT(::operator delete(block), testing::KilledBySignal(SIGABRT),
              testing::Eq(wrong_release("delete", block, "a block from new[]")));
  ::operator delete[](block);
}

TEST(CheckingAllocatorDeathTest, StopsAtDeleteArrayOfABlockFromNew) {
  void* block = ::operator new(16);
  EXPECT_EXIT(::operator delete[](block), testing::KilledBySignal(SIGABRT),
              testing::Eq(wrong_release("delete[]", block, "a block from new")));
  ::operator delete(block);
}

// NOLINTEND(clang-analyzer-cplusplus.NewDelete,clang-analyzer-unix.MismatchedDeallocator)

TEST(CheckingAllocatorTest, AcceptsEachFormReleasedItsOwnWay) {
  const long live_before = checking_allocator::live_allocations();

  // The heap may hand the same address out again, and then in the other form.
  for (int round = 0; round < 3; ++round) {
    void* single = ::operator new(16);
    ::operator delete(single);
    void* array = ::operator new[](16);
    ::operator delete[](array);
  }
  EXPECT_EQ(live_before, checking_allocator::live_allocations());
}

TEST(CheckingAllocatorTest, FillsEveryNewBlockWithANonZeroPattern) {
  std::array<unsigned char, 64> pattern{};
  pattern.fill(0xA5);
  std::array<unsigned char, 64> bytes{};

  void* block = ::operator new[](bytes.size());
  std::memcpy(bytes.data(), block, bytes.size());
  ::operator delete[](block);
  EXPECT_EQ(pattern, bytes);
}

}  // namespace
