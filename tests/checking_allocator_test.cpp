#include <malloc.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "checking_allocator.hpp"
#include "pages.hpp"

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

// NOLINTBEGIN(clang-analyzer-cplusplus.NewDelete,clang-analyzer-unix.MismatchedDeallocator,clang-analyzer-unix.Malloc)

// Each fault is a function of its own, so that the line the heap prints names
// it, from either compiler.
void delete_of_an_address_never_handed_out(unsigned char* /*block*/) {
  int on_the_stack = 0;
  ::operator delete(&on_the_stack);
}

void second_delete(unsigned char* block) {
  ::operator delete(block);
  ::operator delete(block);
}

void delete_of_a_block_from_new_array(unsigned char* block) { ::operator delete(block); }

void delete_array_of_a_block_from_new(unsigned char* block) { ::operator delete[](block); }

#ifndef UNDER_SANITIZER
void free_of_a_block_from_new_array(unsigned char* block) { std::free(block); }
#endif

void read_past_the_end(
    unsigned char* block) {  // NOLINT(readability-non-const-parameter): a fault's
  static_cast<void>(*static_cast<volatile unsigned char*>(block + block_size));
}

void write_past_the_end(unsigned char* block) { block[block_size] = 0; }

// A block of 12 bytes ends 4 bytes short of where its page does.
void write_just_past_the_end(unsigned char* block) {
  block[12] = 0;
  ::operator delete[](block);
}

void write_before_the_start(unsigned char* block) {
  block[-1] = 0;
  ::operator delete(block);
}

void write_before_the_start_never_released(unsigned char* block) {
  block[-1] = 0;
  std::exit(0);
}

void read_after_release(unsigned char* block) {
  ::operator delete(block);
  static_cast<void>(*static_cast<volatile unsigned char*>(block));
}

void write_after_release(unsigned char* block) {
  ::operator delete[](block);
  block[block_size - 1] = 0;
}

void delete_of_a_pointer_read_from_past_the_end(unsigned char* block) {
  ::operator delete(pointer_at(block + 8));
}

void delete_array_of_a_pointer_read_from_before_the_start(unsigned char* block) {
  ::operator delete[](pointer_at(block - sizeof(void*)));
}

void delete_of_a_pointer_never_stored(unsigned char* block) {
  ::operator delete(pointer_at(block + 8));
}

struct FaultCase {
  const char* name;
  bool from_new_array;  // the form of the block the fault is done to
  std::size_t size;
  void (*fault)(unsigned char* block);
  const char* function;  // the fault's, as the heap names it
  const char* line;      // what the heap says, with %ld for the block's number
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Each fault is done in a copy of the test's process, which dies of it; the
// block is made beforehand, so its number is known, and is still this
// process's to release afterwards.
constexpr std::array fault_cases = {
    FaultCase{"DeleteOfAnAddressNeverHandedOut", false, block_size,
              delete_of_an_address_never_handed_out, "delete_of_an_address_never_handed_out",
              "heap: delete of an address the heap never handed out"},
    FaultCase{"SecondDelete", false, block_size, second_delete, "second_delete",
              "heap: delete of #%ld, which was already released"},
    FaultCase{"DeleteOfABlockFromNewArray", true, block_size, delete_of_a_block_from_new_array,
              "delete_of_a_block_from_new_array", "heap: delete of #%ld, which came from new[]"},
    FaultCase{"DeleteArrayOfABlockFromNew", false, block_size, delete_array_of_a_block_from_new,
              "delete_array_of_a_block_from_new", "heap: delete[] of #%ld, which came from new"},
// A sanitizer's runtime brings its own free(), which the heap leaves alone.
#ifndef UNDER_SANITIZER
    FaultCase{"FreeOfABlockFromNewArray", true, block_size, free_of_a_block_from_new_array,
              "free_of_a_block_from_new_array", "heap: free of #%ld, which came from new[]"},
#endif
    FaultCase{"ReadPastTheEnd", true, block_size, read_past_the_end, "read_past_the_end",
              "heap: a read past the end of #%ld, new[] of 16 bytes"},
    FaultCase{"WritePastTheEnd", false, block_size, write_past_the_end, "write_past_the_end",
              "heap: a write past the end of #%ld, new of 16 bytes"},
    FaultCase{"WriteJustPastTheEnd", true, 12, write_just_past_the_end, "write_just_past_the_end",
              "heap: a write past the end of #%ld, new[] of 12 bytes"},
    FaultCase{"WriteBeforeTheStart", false, block_size, write_before_the_start,
              "write_before_the_start", "heap: a write before the start of #%ld, new of 16 bytes"},
    FaultCase{"WriteBeforeTheStartOfABlockNeverReleased", false, block_size,
              write_before_the_start_never_released, "write_before_the_start_never_released",
              "heap: a write before the start of #%ld, new of 16 bytes, found at exit"},
    FaultCase{"ReadAfterRelease", false, block_size, read_after_release, "read_after_release",
              "heap: a read of #%ld after its release"},
    FaultCase{"WriteAfterRelease", true, block_size, write_after_release, "write_after_release",
              "heap: a write to #%ld after its release"},
    FaultCase{"DeleteOfAPointerReadFromPastTheEnd", true, 8,
              delete_of_a_pointer_read_from_past_the_end,
              "delete_of_a_pointer_read_from_past_the_end",
              "heap: delete of a pointer read from past the end of #%ld"},
    FaultCase{"DeleteArrayOfAPointerReadFromBeforeTheStart", true, block_size,
              delete_array_of_a_pointer_read_from_before_the_start,
              "delete_array_of_a_pointer_read_from_before_the_start",
              "heap: delete[] of a pointer read from before the start of #%ld"},
    FaultCase{"DeleteOfAPointerNeverStored", false, block_size, delete_of_a_pointer_never_stored,
              "delete_of_a_pointer_never_stored",
              "heap: delete of a pointer read from #%ld before anything was stored there"},
};

class CheckingAllocatorDeathTest : public testing::TestWithParam<FaultCase> {};

unsigned char* block_of_form(bool from_new_array, std::size_t size) {
  return static_cast<unsigned char*>(from_new_array ? ::operator new[](size)
                                                    : ::operator new(size));
}

void release_of_form(unsigned char* block, bool from_new_array) {
  if (from_new_array) {
    ::operator delete[](block);
  } else {
    ::operator delete(block);
  }
}

// `text` as a regular expression that matches only itself.
std::string literally(const std::string& text) {
  std::string pattern;
  for (const char c : text) {
    if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) {
      pattern += '\\';
    }
    pattern += c;
  }
  return pattern;
}

// The whole of what the heap writes: its line, then where the fault was made,
// down to a line number that moves with every edit of this file. A heap built
// without libdw cannot tell where, and ends its line after the block.
std::string line_about(const FaultCase& c, const void* block,
                       [[maybe_unused]] const char* parameters = "(unsigned char*)") {
  std::array<char, 160> line{};
  static_cast<void>(
      std::snprintf(line.data(), line.size(), c.line, checking_allocator::block_number(block)));
  std::string pattern = literally(line.data());
#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
  pattern += literally(std::string(", in (anonymous namespace)::") + c.function + parameters +
                       " at tests/checking_allocator_test.cpp:") +
             "[0-9]+";
#endif
  return pattern + "\n";
}

TEST_P(CheckingAllocatorDeathTest, StopsWithOneLineThatNamesTheBlockAndTheCode) {
  const FaultCase& c = GetParam();
  unsigned char* block = block_of_form(c.from_new_array, c.size);

  EXPECT_EXIT(c.fault(block), testing::KilledBySignal(SIGABRT),
              testing::MatchesRegex(line_about(c, block)));
  release_of_form(block, c.from_new_array);
}

std::string name_of(const testing::TestParamInfo<FaultCase>& c) { return c.param.name; }

INSTANTIATE_TEST_SUITE_P(EveryFault, CheckingAllocatorDeathTest, testing::ValuesIn(fault_cases),
                         name_of);

// The handler runs on a stack of its own, so a fault where the program's stack
// has no room left for it, as deep in a recursion, is still named.
unsigned char* released_block = nullptr;

void read_the_released_block() {
  static_cast<void>(*static_cast<volatile unsigned char*>(released_block));
}

// A stack of one page, with a page below it that nothing may touch, as at the
// end of a stack that a recursion has used up.
void read_on_a_stack_with_no_room_left() {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, pages);
  ASSERT_EQ(0, mprotect(pages, page, PROT_NONE));
  ucontext_t here{};
  ucontext_t there{};
  getcontext(&there);
  there.uc_stack.ss_sp = static_cast<unsigned char*>(pages) + page;
  there.uc_stack.ss_size = page;
  there.uc_link = &here;
  makecontext(&there, read_the_released_block, 0);
  swapcontext(&here, &there);
}

TEST(CheckingAllocatorDeathTest, NamesAFaultWhereTheStackHasNoRoomLeft) {
#ifdef UNDER_SANITIZER
  GTEST_SKIP() << "AddressSanitizer warns of any switch to another stack";
#endif
  released_block = block_of_form(false, block_size);
  const FaultCase c{"",
                    false,
                    block_size,
                    nullptr,
                    "read_the_released_block",
                    "heap: a read of #%ld after its release"};
  const std::string line = line_about(c, released_block, "()");
  ::operator delete(released_block);

  EXPECT_EXIT(read_on_a_stack_with_no_room_left(), testing::KilledBySignal(SIGABRT),
              testing::MatchesRegex(line));
}

void write_past_the_end_then_release(unsigned char* block) {
  block[block_size] = 0;
  ::operator delete(block);
}

// Past the most blocks live on pages at once, a block gets guard bytes only: a
// write past its end is not stopped at the write, but found at its release.
// Blocks of 16 bytes, live for as long as it lives.
class LiveBlocks {
public:
  explicit LiveBlocks(std::size_t count) : blocks_(count) {
    std::generate(blocks_.begin(), blocks_.end(), [] { return ::operator new(block_size); });
  }
  ~LiveBlocks() {
    for (void* block : blocks_) {
      ::operator delete(block);
    }
  }
  LiveBlocks(const LiveBlocks&) = delete;
  LiveBlocks& operator=(const LiveBlocks&) = delete;

private:
  std::vector<void*> blocks_;
};

TEST(CheckingAllocatorDeathTest, FindsAWritePastTheEndOfABlockBeyondThePagesAtItsRelease) {
  const LiveBlocks on_pages(checking_allocator::most_live_on_pages);
  auto* beyond = static_cast<unsigned char*>(::operator new(block_size));
  const FaultCase c{"",
                    false,
                    block_size,
                    nullptr,
                    "write_past_the_end_then_release",
                    "heap: a write past the end of #%ld, new of 16 bytes"};

  ASSERT_FALSE(checking_allocator::against_a_page(beyond));
  EXPECT_EXIT(write_past_the_end_then_release(beyond), testing::KilledBySignal(SIGABRT),
              testing::MatchesRegex(line_about(c, beyond)));
  ::operator delete(beyond);
}

// NOLINTEND(clang-analyzer-cplusplus.NewDelete,clang-analyzer-unix.MismatchedDeallocator,clang-analyzer-unix.Malloc)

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

TEST(CheckingAllocatorTest, DoesNothingWhenGivenANullPointer) {
  const long live_before = checking_allocator::live_allocations();

  checking_allocator::start_recording_releases();
  ::operator delete(nullptr);
  ::operator delete[](nullptr);
  EXPECT_EQ(std::vector<long>{}, checking_allocator::stop_recording_releases());
  EXPECT_EQ(live_before, checking_allocator::live_allocations());
}

// The lines of /proc/self/maps: one for each of the process's memory mappings.
std::size_t mappings() {
  std::ifstream maps("/proc/self/maps");
  std::size_t count = 0;
  for (std::string line; std::getline(maps, line);) {
    ++count;
  }
  return count;
}

// A system allows a process 65530 mappings unless told otherwise; a block on
// pages takes up to two, and a released one gives them back.
TEST(CheckingAllocatorTest, TakesNoMoreThanTwoMappingsForEachBlockOnPages) {
  std::vector<void*> live(2 * checking_allocator::most_live_on_pages);
  std::size_t before = 0;
  std::size_t with_them = 0;
  // The first round lets the heap's own records grow to what the second needs.
  for (int round = 0; round < 2; ++round) {
    before = mappings();
    std::generate(live.begin(), live.end(), [] { return ::operator new(block_size); });
    with_them = mappings();
    for (void* block : live) {
      ::operator delete(block);
    }
  }

  EXPECT_LE(with_them, before + 2 * checking_allocator::most_live_on_pages);
  EXPECT_FALSE(checking_allocator::against_a_page(live.back()));
  // A few may stay split where the test's own blocks, a file stream's among
  // them, came and went in between.
  EXPECT_LE(mappings(), before + 8);
}

// Released pages go back to be used again once they are no longer held, and
// those held leave room for new blocks: here blocks of 18 pages, the one with
// no access included, go twice round the region.
TEST(CheckingAllocatorTest, KeepsPuttingBlocksOnPagesThroughManyReleases) {
  constexpr std::size_t size = std::size_t{64} * 1024;
  constexpr int rounds = 2 * checking_allocator::region_pages / 18;
  for (int i = 0; i < rounds; ++i) {
    void* block = ::operator new(size);
    ASSERT_TRUE(checking_allocator::against_a_page(block)) << "after " << i << " releases";
    ::operator delete(block);
  }
}

}  // namespace
