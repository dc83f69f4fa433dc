#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "checking_allocator.hpp"
#include "guard/churn.hpp"
#include "guard/pages.hpp"
#include "report.hpp"

// The death tests make each fault on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif

namespace {

constexpr std::size_t block_size = 16;

// The 8 bytes a pattern repeats: its tag in bytes 0 to 3 and 7, the block's
// number in bytes 4 to 6.
std::array<unsigned char, 8> pattern_word(unsigned char tag, unsigned long number) {
  return {tag,
          tag,
          tag,
          tag,
          static_cast<unsigned char>(number),
          static_cast<unsigned char>(number >> 8),
          static_cast<unsigned char>(number >> 16),
          tag};
}
constexpr std::align_val_t cache_line{64};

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

void delete_of_a_block_from_aligned_new(unsigned char* block) { ::operator delete(block); }

void aligned_delete_of_a_block_from_new(unsigned char* block) {
  ::operator delete(block, cache_line);
}

void aligned_delete_array_of_a_block_from_aligned_new(unsigned char* block) {
  ::operator delete[](block, cache_line);
}

#ifndef UNDER_SANITIZER
void free_of_a_block_from_new_array(unsigned char* block) { std::free(block); }

void realloc_of_a_block_from_new(unsigned char* block) {
  std::free(std::realloc(block, 2 * block_size));
}

void reallocarray_of_a_block_from_aligned_new_array(unsigned char* block) {
  std::free(::reallocarray(block, 2, block_size));
}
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

// Only a block at the start of its pages has a page with no access before it.
void read_before_the_start(
    // cppcheck-suppress constParameter ; a fault's
    unsigned char* block) {  // NOLINT(readability-non-const-parameter): a fault's
  static_cast<void>(*static_cast<volatile unsigned char*>(block - 1));
}

// A block of a page, at the start of its pages, ends where they do, against a
// page with no access after it too.
void read_a_page_past_the_start(
    unsigned char* block) {  // NOLINT(readability-non-const-parameter): a fault's
  static_cast<void>(*static_cast<volatile unsigned char*>(block + sysconf(_SC_PAGESIZE)));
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

// The thread allocates nothing: it has its stack for the fault handler all
// the same.
void read_in_a_thread(unsigned char* block) {  // NOLINT(readability-non-const-parameter): a fault's
  static_cast<void>(*static_cast<volatile unsigned char*>(block));
}

void read_after_release_in_a_thread(unsigned char* block) {
  ::operator delete(block);
  std::thread reader(read_in_a_thread, block);
  reader.join();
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

// The form of the block a fault is done to.
enum class Made { New, NewArray, AlignedNew, AlignedNewArray };

struct FaultCase {
  const char* name;
  Made made;
  std::size_t size;
  void (*fault)(unsigned char* block);
  const char* function;   // the fault's, as the heap names it
  const char* line;       // what the heap says, with %ld for the block's number
  bool at_start = false;  // the block is put at the start of its pages
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Each fault is done in a copy of the test's process, which dies of it; the
// block is made beforehand, so its number is known, and is still this
// process's to release afterwards.
constexpr std::array fault_cases = {
    FaultCase{"DeleteOfAnAddressNeverHandedOut", Made::New, block_size,
              delete_of_an_address_never_handed_out, "delete_of_an_address_never_handed_out",
              "heap: delete of an address the heap never handed out"},
    FaultCase{"SecondDelete", Made::New, block_size, second_delete, "second_delete",
              "heap: delete of #%ld, which was already released"},
    FaultCase{"DeleteOfABlockFromNewArray", Made::NewArray, block_size,
              delete_of_a_block_from_new_array, "delete_of_a_block_from_new_array",
              "heap: delete of #%ld, which came from new[]"},
    FaultCase{"DeleteArrayOfABlockFromNew", Made::New, block_size, delete_array_of_a_block_from_new,
              "delete_array_of_a_block_from_new", "heap: delete[] of #%ld, which came from new"},
    FaultCase{"DeleteOfABlockFromAlignedNew", Made::AlignedNew, block_size,
              delete_of_a_block_from_aligned_new, "delete_of_a_block_from_aligned_new",
              "heap: delete of #%ld, which came from aligned new"},
    FaultCase{"AlignedDeleteOfABlockFromNew", Made::New, block_size,
              aligned_delete_of_a_block_from_new, "aligned_delete_of_a_block_from_new",
              "heap: aligned delete of #%ld, which came from new"},
    FaultCase{"AlignedDeleteArrayOfABlockFromAlignedNew", Made::AlignedNew, block_size,
              aligned_delete_array_of_a_block_from_aligned_new,
              "aligned_delete_array_of_a_block_from_aligned_new",
              "heap: aligned delete[] of #%ld, which came from aligned new"},
// A sanitizer's runtime brings its own free() and realloc(), which the heap
// leaves alone.
#ifndef UNDER_SANITIZER
    FaultCase{"FreeOfABlockFromNewArray", Made::NewArray, block_size,
              free_of_a_block_from_new_array, "free_of_a_block_from_new_array",
              "heap: free of #%ld, which came from new[]"},
    FaultCase{"ReallocOfABlockFromNew", Made::New, block_size, realloc_of_a_block_from_new,
              "realloc_of_a_block_from_new", "heap: realloc of #%ld, which came from new"},
    FaultCase{"ReallocarrayOfABlockFromAlignedNewArray", Made::AlignedNewArray, block_size,
              reallocarray_of_a_block_from_aligned_new_array,
              "reallocarray_of_a_block_from_aligned_new_array",
              "heap: reallocarray of #%ld, which came from aligned new[]"},
#endif
    FaultCase{"ReadPastTheEnd", Made::NewArray, block_size, read_past_the_end, "read_past_the_end",
              "heap: a read past the end of #%ld, new[] of 16 bytes"},
    FaultCase{"WritePastTheEnd", Made::New, block_size, write_past_the_end, "write_past_the_end",
              "heap: a write past the end of #%ld, new of 16 bytes"},
    FaultCase{"WriteJustPastTheEnd", Made::NewArray, 12, write_just_past_the_end,
              "write_just_past_the_end", "heap: a write past the end of #%ld, new[] of 12 bytes"},
    FaultCase{"WriteBeforeTheStart", Made::New, block_size, write_before_the_start,
              "write_before_the_start", "heap: a write before the start of #%ld, new of 16 bytes"},
    FaultCase{"ReadBeforeTheStartOfABlockAtTheStartOfItsPages", Made::New, block_size,
              read_before_the_start, "read_before_the_start",
              "heap: a read before the start of #%ld, new of 16 bytes", true},
    FaultCase{"ReadPastTheEndOfABlockAtTheStartOfItsPages", Made::NewArray, 4096,
              read_a_page_past_the_start, "read_a_page_past_the_start",
              "heap: a read past the end of #%ld, new[] of 4096 bytes", true},
    FaultCase{"WriteBeforeTheStartOfABlockAtTheStartOfItsPages", Made::AlignedNewArray, 12,
              write_before_the_start, "write_before_the_start",
              "heap: a write before the start of #%ld, aligned new[] of 12 bytes", true},
    FaultCase{"WriteBeforeTheStartOfABlockNeverReleased", Made::New, block_size,
              write_before_the_start_never_released, "write_before_the_start_never_released",
              "heap: a write before the start of #%ld, new of 16 bytes, found at exit"},
    FaultCase{"ReadAfterRelease", Made::New, block_size, read_after_release, "read_after_release",
              "heap: a read of #%ld after its release"},
    FaultCase{"ReadAfterReleaseInAThread", Made::New, block_size, read_after_release_in_a_thread,
              "read_in_a_thread", "heap: a read of #%ld after its release"},
    FaultCase{"WriteAfterRelease", Made::NewArray, block_size, write_after_release,
              "write_after_release", "heap: a write to #%ld after its release"},
    FaultCase{"DeleteOfAPointerReadFromPastTheEnd", Made::NewArray, 8,
              delete_of_a_pointer_read_from_past_the_end,
              "delete_of_a_pointer_read_from_past_the_end",
              "heap: delete of a pointer read from past the end of #%ld"},
    FaultCase{"DeleteArrayOfAPointerReadFromBeforeTheStart", Made::NewArray, block_size,
              delete_array_of_a_pointer_read_from_before_the_start,
              "delete_array_of_a_pointer_read_from_before_the_start",
              "heap: delete[] of a pointer read from before the start of #%ld"},
    FaultCase{"DeleteOfAPointerNeverStored", Made::New, block_size,
              delete_of_a_pointer_never_stored, "delete_of_a_pointer_never_stored",
              "heap: delete of a pointer read from #%ld before anything was stored there"},
};

class CheckingAllocatorDeathTest : public testing::TestWithParam<FaultCase> {};

unsigned char* block_of_form(Made made, std::size_t size) {
  switch (made) {
    case Made::New:
      return static_cast<unsigned char*>(::operator new(size));
    case Made::NewArray:
      return static_cast<unsigned char*>(::operator new[](size));
    case Made::AlignedNew:
      return static_cast<unsigned char*>(::operator new(size, cache_line));
    case Made::AlignedNewArray:
      return static_cast<unsigned char*>(::operator new[](size, cache_line));
  }
  return nullptr;
}

void release_of_form(unsigned char* block, Made made) {
  switch (made) {
    case Made::New:
      ::operator delete(block);
      break;
    case Made::NewArray:
      ::operator delete[](block);
      break;
    case Made::AlignedNew:
      ::operator delete(block, cache_line);
      break;
    case Made::AlignedNewArray:
      ::operator delete[](block, cache_line);
      break;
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
  // A death test runs in a copy forked from the test's process, and a forked
  // process's lines name it.
  std::string pattern = "heap: process [0-9]+: " + literally(line.data() + std::strlen("heap: "));
#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
  pattern += literally(std::string(", in (anonymous namespace)::") + c.function + parameters +
                       " at tests/heap/checking_allocator_test.cpp:") +
             "[0-9]+";
#endif
  return pattern + "\n";
}

TEST_P(CheckingAllocatorDeathTest, StopsWithOneLineThatNamesTheBlockAndTheCode) {
  const FaultCase& c = GetParam();
  checking_allocator::put_blocks_at_start(c.at_start);
  unsigned char* block = block_of_form(c.made, c.size);
  checking_allocator::put_blocks_at_start(false);

  EXPECT_EXIT(c.fault(block), testing::KilledBySignal(SIGABRT),
              testing::MatchesRegex(line_about(c, block)));
  release_of_form(block, c.made);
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
  released_block = block_of_form(Made::New, block_size);
  const FaultCase c{"",
                    Made::New,
                    block_size,
                    nullptr,
                    "read_the_released_block",
                    "heap: a read of #%ld after its release"};
  const std::string line = line_about(c, released_block, "()");
  ::operator delete(released_block);

  EXPECT_EXIT(read_on_a_stack_with_no_room_left(), testing::KilledBySignal(SIGABRT),
              testing::MatchesRegex(line));
  // Each thread has a stack of its own for the handler.
  EXPECT_EXIT(std::thread(read_on_a_stack_with_no_room_left).join(),
              testing::KilledBySignal(SIGABRT), testing::MatchesRegex(line));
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
                    Made::New,
                    block_size,
                    nullptr,
                    "write_past_the_end_then_release",
                    "heap: a write past the end of #%ld, new of 16 bytes"};

  ASSERT_FALSE(checking_allocator::against_a_page(beyond));
  EXPECT_EXIT(write_past_the_end_then_release(beyond), testing::KilledBySignal(SIGABRT),
              testing::MatchesRegex(line_about(c, beyond)));
  ::operator delete(beyond);
}

// A released block with guard bytes only keeps no page from being read: its
// bytes hold the released pattern instead, so what is read after the release
// is no value the program stored.
TEST(CheckingAllocatorTest, FillsAReleasedBlockBeyondThePagesWithTheReleasedPattern) {
  const LiveBlocks on_pages(checking_allocator::most_live_on_pages);
  auto* beyond = static_cast<unsigned char*>(::operator new[](20));
  ASSERT_FALSE(checking_allocator::against_a_page(beyond));
  const auto number = static_cast<unsigned long>(checking_allocator::block_number(beyond));
  std::memset(beyond, 0x11, 20);

  ::operator delete[](beyond);
  const std::array<unsigned char, 8> word = pattern_word(0xDD, number);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(word[i % word.size()], beyond[i]) << "at byte " << i;
  }
}

// A churn: blocks made and released one after another, each released while it
// is the newest alive, enough of them in a row that the heap puts only some
// blocks on pages. Run only in a death test's copy of the process, so that the
// test's own process never churns.
void churn() {
  for (std::size_t i = 0; i < checking_allocator::churn_run; ++i) {
    ::operator delete(::operator new(block_size));
  }
}

// A release of a block older than the newest alive breaks the run.
void break_the_churn() {
  void* older = ::operator new(block_size);
  void* newer = ::operator new(block_size);
  ::operator delete(older);
  ::operator delete(newer);
}

// The first new block of the churn's that is on pages, or is not, whichever
// `on_pages` asks for.
unsigned char* block_in_the_churn(bool on_pages) {
  for (;;) {
    auto* block = static_cast<unsigned char*>(::operator new(block_size));
    if (checking_allocator::against_a_page(block) == on_pages) {
      return block;
    }
    ::operator delete(block);
  }
}

// Exits with the number of 160 pairs whose block went on pages. _exit(), so
// that a leak checker run at exit, as AddressSanitizer's, leaves the status
// alone.
[[noreturn]] void exit_with_pairs_on_pages() {
  int on_pages = 0;
  for (int i = 0; i < 160; ++i) {
    void* block = ::operator new(block_size);
    on_pages += checking_allocator::against_a_page(block) ? 1 : 0;
    ::operator delete(block);
  }
  _exit(on_pages);
}

const char* const churn_line =
    "heap: process [0-9]+: 65536 blocks in a row were each released while the newest alive, so "
    "until that run ends only one block in 16 goes on pages, and the others get guard bytes\n";

struct ChurnFaultCase {
  const char* name;
  bool on_pages;
  void (*fault)(unsigned char* block);
  const char* function;  // the fault's, as the heap names it
  const char* line;      // what the heap says, of a block whose number is not known before
};

void PrintTo(const ChurnFaultCase& c, std::ostream* os) { *os << c.name; }

class CheckingAllocatorChurnDeathTest : public testing::TestWithParam<ChurnFaultCase> {};

// In a churn a block on pages is still stopped at the access; one with guard
// bytes has its write past the end found at its release.
TEST_P(CheckingAllocatorChurnDeathTest, StopsAFaultInAChurnWhereItsBlockLies) {
  const ChurnFaultCase& c = GetParam();
  std::string line = std::string(churn_line) + "heap: process [0-9]+: " + c.line;
#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
  line += literally(std::string(", in (anonymous namespace)::") + c.function +
                    "(unsigned char*) at tests/heap/checking_allocator_test.cpp:") +
          "[0-9]+";
#endif

  EXPECT_EXIT(
      {
        churn();
        c.fault(block_in_the_churn(c.on_pages));
      },
      testing::KilledBySignal(SIGABRT), testing::MatchesRegex(line + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    OnPagesOrNot, CheckingAllocatorChurnDeathTest,
    testing::Values(ChurnFaultCase{"ReadAfterTheReleaseOfABlockOnPages", true, read_after_release,
                                   "read_after_release", "a read of #[0-9]+ after its release"},
                    ChurnFaultCase{"WritePastTheEndOfABlockWithGuardBytes", false,
                                   write_past_the_end_then_release,
                                   "write_past_the_end_then_release",
                                   "a write past the end of #[0-9]+, new of 16 bytes"}),
    [](const testing::TestParamInfo<ChurnFaultCase>& c) { return c.param.name; });

TEST(CheckingAllocatorChurnDeathTest, PutsOneBlockInSixteenOnPagesInAChurn) {
  EXPECT_EXIT(
      {
        churn();
        exit_with_pairs_on_pages();
      },
      testing::ExitedWithCode(160 / checking_allocator::pages_one_in),
      testing::MatchesRegex(churn_line));
}

TEST(CheckingAllocatorChurnDeathTest, PutsEveryBlockOnPagesAgainOnceTheChurnIsBroken) {
  EXPECT_EXIT(
      {
        churn();
        break_the_churn();
        exit_with_pairs_on_pages();
      },
      testing::ExitedWithCode(160), testing::MatchesRegex(churn_line));
}

// The heap says so the first time a churn puts fewer blocks on pages, and
// never again.
TEST(CheckingAllocatorChurnDeathTest, SaysOnceThatAChurnPutsFewerBlocksOnPages) {
  EXPECT_EXIT(
      {
        churn();
        ::operator delete(block_in_the_churn(false));
        break_the_churn();
        churn();
        ::operator delete(block_in_the_churn(false));
        _exit(0);
      },
      testing::ExitedWithCode(0), testing::MatchesRegex(churn_line));
}

// Not the heap's to name: each of these ends the program as it would without
// the heap, killed by SIGSEGV, with nothing written. Should the handler let
// the fault come back to itself for ever, the alarm ends the loop, and the
// test fails on SIGALRM.
void read_through_a_null_pointer() {
  alarm(10);
  volatile const unsigned char* null = nullptr;
  // cppcheck-suppress nullPointer ; the fault is the point
  static_cast<void>(*null);  // NOLINT(clang-analyzer-core.NullDereference): the fault is the point
}

void read_through_a_wild_pointer() {
  alarm(10);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): an address no pointer of the program's holds
  volatile const auto* wild = reinterpret_cast<const unsigned char*>(std::uintptr_t{0x1000});
  static_cast<void>(*wild);
}

void read_a_page_of_the_programs_own_with_no_access() {
  alarm(10);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* no_access = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  static_cast<void>(*static_cast<volatile const unsigned char*>(no_access));
}

void raise_segv() { static_cast<void>(std::raise(SIGSEGV)); }

void kill_with_segv() { static_cast<void>(kill(getpid(), SIGSEGV)); }

void queue_segv() { static_cast<void>(sigqueue(getpid(), SIGSEGV, sigval{})); }

// Sent to a thread whose stack for the handler is its own.
void send_segv_to_a_thread() {
  std::thread([] { static_cast<void>(pthread_kill(pthread_self(), SIGSEGV)); }).join();
}

struct NotTheHeapsCase {
  const char* name;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  void (*end)();
};

void PrintTo(const NotTheHeapsCase& c, std::ostream* os) { *os << c.name; }

class NotTheHeapsDeathTest : public testing::TestWithParam<NotTheHeapsCase> {};

TEST_P(NotTheHeapsDeathTest, EndsTheProgramAsWithoutTheHeap) {
#ifdef UNDER_SANITIZER
  GTEST_SKIP() << "a sanitizer's own handler reports these before the heap's";
#endif
  EXPECT_EXIT(GetParam().end(), testing::KilledBySignal(SIGSEGV), testing::MatchesRegex(""));
}

INSTANTIATE_TEST_SUITE_P(
    FaultsAndSignals, NotTheHeapsDeathTest,
    testing::Values(NotTheHeapsCase{"ReadThroughANullPointer", read_through_a_null_pointer},
                    NotTheHeapsCase{"ReadThroughAWildPointer", read_through_a_wild_pointer},
                    NotTheHeapsCase{"ReadOfAPageOfTheProgramsOwn",
                                    read_a_page_of_the_programs_own_with_no_access},
                    NotTheHeapsCase{"SegvRaised", raise_segv},
                    NotTheHeapsCase{"SegvSentByKill", kill_with_segv},
                    NotTheHeapsCase{"SegvQueued", queue_segv},
                    NotTheHeapsCase{"SegvSentToAThread", send_segv_to_a_thread}),
    [](const testing::TestParamInfo<NotTheHeapsCase>& c) { return std::string(c.param.name); });

// NOLINTEND(clang-analyzer-cplusplus.NewDelete,clang-analyzer-unix.MismatchedDeallocator,clang-analyzer-unix.Malloc)

struct alignas(64) CacheLine {
  // cppcheck-suppress unusedStructMember ; only its size and alignment matter
  std::array<unsigned char, 64> bytes;
};

struct alignas(4096) Page {
  // cppcheck-suppress unusedStructMember ; only its size and alignment matter
  std::array<unsigned char, 4096> bytes;
};

struct alignas(8192) TwoPages {
  // cppcheck-suppress unusedStructMember ; only its size and alignment matter
  std::array<unsigned char, 8192> bytes;
};

// A type with more alignment than operator new promises goes through the
// heap's aligned forms, and its blocks start where it needs them to, on pages
// at the start or the end of them, or with guard bytes only; a block with
// more alignment than a page has, as TwoPages, never fits on pages.
template <typename T>
void expect_aligned_blocks(bool on_pages) {
  auto* single = new T{};
  auto* array = new T[3]{};
  for (const void* block : {static_cast<const void*>(single), static_cast<const void*>(array)}) {
    EXPECT_NE(0, checking_allocator::block_number(block));
    EXPECT_EQ(0U, reinterpret_cast<std::uintptr_t>(block) % alignof(T)) << "of " << alignof(T);
    EXPECT_EQ(on_pages && alignof(T) <= 4096, checking_allocator::against_a_page(block))
        << "of " << alignof(T);
  }
  delete[] array;
  delete single;
}

void expect_every_alignment(bool on_pages) {
  expect_aligned_blocks<CacheLine>(on_pages);
  expect_aligned_blocks<Page>(on_pages);
  expect_aligned_blocks<TwoPages>(on_pages);
}

TEST(CheckingAllocatorTest, KeepsTheAlignmentEachTypeAsksFor) {
  expect_every_alignment(true);
  checking_allocator::put_blocks_at_start(true);
  expect_every_alignment(true);
  checking_allocator::put_blocks_at_start(false);
  const LiveBlocks on_pages(checking_allocator::most_live_on_pages);
  expect_every_alignment(false);
}

// Where an allocation fails, the new-handler runs before the heap gives up,
// and the allocation is tried again; this handler frees what was needed by
// taking itself away, so the second try succeeds, here as the heap's failing
// allocation fails once.
int new_handler_calls = 0;
void count_and_step_aside() {
  ++new_handler_calls;
  std::set_new_handler(nullptr);
}

struct AllocationCase {
  const char* name;
  void* (*allocate)();
  void (*release)(void*);
};

constexpr std::array throwing_allocations = {
    AllocationCase{"new", [] { return ::operator new(block_size); },
                   [](void* block) { ::operator delete(block); }},
    AllocationCase{"new[]", [] { return ::operator new[](block_size); },
                   [](void* block) { ::operator delete[](block); }},
    AllocationCase{"aligned new", [] { return ::operator new(block_size, cache_line); },
                   [](void* block) { ::operator delete(block, cache_line); }},
    AllocationCase{"aligned new[]", [] { return ::operator new[](block_size, cache_line); },
                   [](void* block) { ::operator delete[](block, cache_line); }},
};

constexpr std::array nothrow_allocations = {
    AllocationCase{"new", [] { return ::operator new(block_size, std::nothrow); },
                   [](void* block) { ::operator delete(block, std::nothrow); }},
    AllocationCase{"new[]", [] { return ::operator new[](block_size, std::nothrow); },
                   [](void* block) { ::operator delete[](block, std::nothrow); }},
    AllocationCase{"aligned new",
                   [] { return ::operator new(block_size, cache_line, std::nothrow); },
                   [](void* block) { ::operator delete(block, cache_line, std::nothrow); }},
    AllocationCase{"aligned new[]",
                   [] { return ::operator new[](block_size, cache_line, std::nothrow); },
                   [](void* block) { ::operator delete[](block, cache_line, std::nothrow); }},
};

TEST(CheckingAllocatorTest, CallsTheNewHandlerBeforeItGivesUp) {
  for (const auto& cases : {throwing_allocations, nothrow_allocations}) {
    for (const AllocationCase& c : cases) {
      new_handler_calls = 0;
      std::set_new_handler(count_and_step_aside);
      checking_allocator::fail_allocation(1);
      void* block = c.allocate();
      EXPECT_EQ(1, new_handler_calls) << c.name;
      EXPECT_NE(0, checking_allocator::block_number(block)) << c.name;
      c.release(block);
    }
  }
}

TEST(CheckingAllocatorTest, ReturnsNullFromTheNothrowFormsWhereAnAllocationFails) {
  const long live_before = checking_allocator::live_allocations();
  for (const AllocationCase& c : nothrow_allocations) {
    checking_allocator::fail_allocation(1);
    EXPECT_EQ(nullptr, c.allocate()) << c.name;
  }
  EXPECT_EQ(live_before, checking_allocator::live_allocations());
}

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
  const std::array<unsigned char, 8> word = pattern_word(0xA5, number);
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

// Blocks of 18 pages, the one with no access included, one after the other,
// each released before the next, until they have gone twice round the region:
// whether each was against a page.
testing::AssertionResult puts_blocks_of_18_pages_on_pages_twice_round_the_region() {
  constexpr std::size_t size = std::size_t{64} * 1024;
  constexpr int rounds = 2 * checking_allocator::region_pages / 18;
  for (int i = 0; i < rounds; ++i) {
    void* block = ::operator new(size);
    const bool on_pages = checking_allocator::against_a_page(block);
    ::operator delete(block);
    if (!on_pages) {
      return testing::AssertionFailure() << "not against a page after " << i << " releases";
    }
  }
  return testing::AssertionSuccess();
}

// Released pages go back to be used again once they are no longer held, and
// those held leave room for new blocks: here blocks of 18 pages, the one with
// no access included, go twice round the region.
TEST(CheckingAllocatorTest, KeepsPuttingBlocksOnPagesThroughManyReleases) {
  EXPECT_TRUE(puts_blocks_of_18_pages_on_pages_twice_round_the_region());
}

// The pages of blocks of one page are kept to be used again by the next such
// block, and given up for longer blocks once no run of free pages is left:
// here the pages of 16384 blocks of one page, then blocks of 18 pages, twice
// round the region.
TEST(CheckingAllocatorTest, GivesUpThePagesKeptForBlocksOfOnePageToLongerBlocks) {
  { const LiveBlocks one_page_each(checking_allocator::most_live_on_pages); }
  EXPECT_TRUE(puts_blocks_of_18_pages_on_pages_twice_round_the_region());
}

// A line of the heap that names two places with long paths can outgrow the
// room it is formatted in: it is cut, but keeps its newline, so the line after
// it still starts a line of its own.
TEST(HeapLineTest, KeepsItsNewlineWhenCutToFit) {
  const std::string path(2000, 'a');
  const std::string line = checking_allocator::line_of("heap: #1 was lost at %s\n", path.c_str());
  ASSERT_EQ(1023U, line.size());
  EXPECT_EQ("heap: #1 was lost at aaa", line.substr(0, 24));
  EXPECT_EQ("aa\n", line.substr(line.size() - 3));
  EXPECT_EQ(std::string("heap: #1, 4 bytes\n"),
            checking_allocator::line_of("heap: #%d, 4 bytes\n", 1));
}

}  // namespace
