#include <malloc.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "checking_allocator.hpp"

// The death tests make each fault on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif

namespace {

constexpr std::size_t block_size = 16;

// What a program would find at `at` if it read a pointer from there.
void* pointer_at(const unsigned char* at) {
  void* pointer = nullptr;
  std::memcpy(&pointer, at, sizeof pointer);
  return pointer;
}

// NOLINTBEGIN(clang-analyzer-cplusplus.NewDelete,clang-analyzer-unix.MismatchedDeallocator)

struct FaultCase {
  const char* name;
  bool from_new_array;  // the form of the 16-byte block the fault is done to
  void (*fault)(unsigned char* block);
  const char* line;  // what the heap says, with %ld for the block's number
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Each fault is done in a copy of the test's process, which dies of it; the
// block is made beforehand, so its number is known, and is still this
// process's to release afterwards.
constexpr std::array fault_cases = {
    FaultCase{"DeleteOfAnAddressNeverHandedOut", false,
              [](unsigned char* /*block*/) {
                int on_the_stack = 0;
                ::operator delete(&on_the_stack);
              },
              "heap: delete of an address the heap never handed out\n"},
    FaultCase{"SecondDelete", false,
              [](unsigned char* block) {
                ::operator delete(block);
                ::operator delete(block);
              },
              "heap: delete of #%ld, which was already released\n"},
    FaultCase{"DeleteOfABlockFromNewArray", true,
              [](unsigned char* block) { ::operator delete(block); },
              "heap: delete of #%ld, which came from new[]\n"},
    FaultCase{"DeleteArrayOfABlockFromNew", false,
              [](unsigned char* block) { ::operator delete[](block); },
              "heap: delete[] of #%ld, which came from new\n"},
    FaultCase{"WritePastTheEnd", true,
              [](unsigned char* block) {
                block[block_size] = 0;
                ::operator delete[](block);
              },
              "heap: a write past the end of #%ld, new[] of 16 bytes\n"},
    FaultCase{"WriteBeforeTheStart", false,
              [](unsigned char* block) {
                block[-1] = 0;
                ::operator delete(block);
              },
              "heap: a write before the start of #%ld, new of 16 bytes\n"},
    FaultCase{"WritePastTheEndFoundAtTheNextAllocation", true,
              [](unsigned char* block) {
                block[block_size + 15] = 0;
                static_cast<void>(::operator new(1));
              },
              "heap: a write past the end of #%ld, new[] of 16 bytes\n"},
    FaultCase{"DeleteOfAPointerReadFromAReleasedBlock", true,
              [](unsigned char* block) {
                ::operator delete[](block);
                ::operator delete(pointer_at(block));
              },
              "heap: delete of a pointer read from #%ld after its release\n"},
    FaultCase{"DeleteOfAPointerReadFromPastTheEnd", true,
              [](unsigned char* block) { ::operator delete(pointer_at(block + block_size)); },
              "heap: delete of a pointer read from past the end of #%ld\n"},
    FaultCase{"DeleteArrayOfAPointerReadFromBeforeTheStart", true,
              [](unsigned char* block) { ::operator delete[](pointer_at(block - sizeof(void*))); },
              "heap: delete[] of a pointer read from before the start of #%ld\n"},
    FaultCase{"DeleteOfAPointerNeverStored", false,
              [](unsigned char* block) { ::operator delete(pointer_at(block + 8)); },
              "heap: delete of a pointer read from #%ld before anything was stored there\n"},
};

class CheckingAllocatorDeathTest : public testing::TestWithParam<FaultCase> {};

unsigned char* block_of_form(bool from_new_array) {
  return static_cast<unsigned char*>(from_new_array ? ::operator new[](block_size)
                                                    : ::operator new(block_size));
}

void release_of_form(unsigned char* block, bool from_new_array) {
  if (from_new_array) {
    ::operator delete[](block);
  } else {
    ::operator delete(block);
  }
}

std::string line_about(const FaultCase& c, const void* block) {
  std::array<char, 128> line{};
  static_cast<void>(
      std::snprintf(line.data(), line.size(), c.line, checking_allocator::block_number(block)));
  return line.data();
}

TEST_P(CheckingAllocatorDeathTest, StopsWithOneLineThatNamesTheBlock) {
  const FaultCase& c = GetParam();
  unsigned char* block = block_of_form(c.from_new_array);

  EXPECT_EXIT(c.fault(block), testing::KilledBySignal(SIGABRT), testing::Eq(line_about(c, block)));
  release_of_form(block, c.from_new_array);
}

std::string name_of(const testing::TestParamInfo<FaultCase>& c) { return c.param.name; }

INSTANTIATE_TEST_SUITE_P(EveryFault, CheckingAllocatorDeathTest, testing::ValuesIn(fault_cases),
                         name_of);

// NOLINTEND(clang-analyzer-cplusplus.NewDelete,clang-analyzer-unix.MismatchedDeallocator)

TEST(CheckingAllocatorTest, AcceptsEachFormReleasedItsOwnWay) {
  const long live_before = checking_allocator::live_allocations();

  for (int round = 0; round < 3; ++round) {
    void* single = ::operator new(block_size);
    ::operator delete(single);
    void* array = ::operator new[](block_size);
    ::operator delete[](array);
  }
  EXPECT_EQ(live_before, checking_allocator::live_allocations());
}

TEST(CheckingAllocatorTest, NumbersTheBlocksInTheOrderTheyAreMade) {
  void* first = ::operator new(1);
  void* second = ::operator new[](1);
  void* third = ::operator new(1);

  EXPECT_EQ(checking_allocator::block_number(first) + 1, checking_allocator::block_number(second));
  EXPECT_EQ(checking_allocator::block_number(first) + 2, checking_allocator::block_number(third));
  ::operator delete(third);
  ::operator delete[](second);
  ::operator delete(first);
}

// Bytes 0 to 3 and 7 of every 8 hold 0xA5, bytes 4 to 6 the block's number.
TEST(CheckingAllocatorTest, FillsEveryNewBlockWithAPatternThatHoldsItsNumber) {
  void* block = ::operator new[](20);
  const auto number = static_cast<unsigned long>(checking_allocator::block_number(block));
  std::array<unsigned char, 8> word = {0xA5,
                                       0xA5,
                                       0xA5,
                                       0xA5,
                                       static_cast<unsigned char>(number),
                                       static_cast<unsigned char>(number >> 8),
                                       static_cast<unsigned char>(number >> 16),
                                       0xA5};
  std::array<unsigned char, 20> expected{};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expected[i] = word[i % word.size()];
  }
  std::array<unsigned char, 20> bytes{};

  std::memcpy(bytes.data(), block, bytes.size());
  ::operator delete[](block);
  EXPECT_EQ(expected, bytes);
}

// The C library would hand the address just released out again at once; the
// heap holds it back, and goes on doing so after more releases than it holds.
TEST(CheckingAllocatorTest, DoesNotHandOutAReleasedBlockAgainAtOnce) {
  for (int i = 0; i < 2500; ++i) {
    void* released = ::operator new(block_size);
    ::operator delete(released);
    void* next = ::operator new(block_size);
    ::operator delete(next);
    ASSERT_NE(released, next) << "after " << 2 * i << " releases";
  }
}

// Held back without a bound, released blocks would use ever more memory; the
// heap holds 4096 of them at the most, here 4096 times 16 bytes and guards.
TEST(CheckingAllocatorTest, GivesReleasedBlocksBackBeyondTheMostItHolds) {
  const std::size_t in_use_before = mallinfo2().uordblks;
  for (int i = 0; i < 10000; ++i) {
    ::operator delete(::operator new(block_size));
  }
  EXPECT_LT(mallinfo2().uordblks, in_use_before + std::size_t{512} * 1024);
}

}  // namespace
