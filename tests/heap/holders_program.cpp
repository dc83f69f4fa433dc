// Small programs on the traced heap, one for each way of holding a block or
// of losing it; the argument names the one to run. Where a loss is to be found
// at a later call, the stack the loss used is written over first, so that no
// stale copy of a pointer left there keeps the block held.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <list>
#include <locale>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "program_cases.hpp"
#ifndef HOLDERS_PROGRAM_PRELOADED
#include "checking_allocator.hpp"
#endif

namespace cases {
// A call into the heap that holds nothing, for the heap to look at; by the
// operators' names, which no optimizer leaves out, as it may a new and delete.
void call_the_heap() { ::operator delete(::operator new(sizeof(int))); }  // line: call-the-heap

[[gnu::noinline]] void clear_the_stack() {
  std::array<volatile char, 4096> area{};
  std::fill(area.begin(), area.end(), 0);
}

// The leaks are the point.
// NOLINTBEGIN(clang-analyzer-deadcode.DeadStores,clang-analyzer-cplusplus.NewDeleteLeaks)
void overwritten() {
  int* kept = new int(1);
  // cppcheck-suppress [memleak, unusedAllocatedMemory]
  kept = new int(2);
  delete kept;  // line: overwritten
}

struct Outer {
  // cppcheck-suppress unusedStructMember ; holds the block as the heap sees it
  int* inner;
};

Outer* make_an_outer() { return new Outer{new int(3)}; }

void lost_by_the_release_of_its_holder() {
  Outer* outer = make_an_outer();
  delete outer;  // line: holder-released
}

struct Part {
  std::shared_ptr<Part> other;
};

void make_a_cycle() {
  auto one = std::make_shared<Part>();
  auto two = std::make_shared<Part>();
  one->other = two;
  two->other = one;
}

void a_cycle_of_two() {
  make_a_cycle();
  clear_the_stack();
  call_the_heap();
}

void hide_a_block(int** hidden) { *hidden = new int(4); }

void lose_a_block() {
  int* kept = new int(5);  // line: lose-a-block
  *kept = 6;
}  // cppcheck-suppress memleak

// Memory from malloc is read where the program can reach it, and holds what
// it points to; once freed it holds nothing.
void held_by_memory_from_malloc() {
  auto* hidden = static_cast<int**>(std::malloc(sizeof(int*)));
  hide_a_block(hidden);
  clear_the_stack();
  call_the_heap();
  delete *hidden;
  std::free(hidden);
}

void lost_with_the_memory_from_malloc_that_held_it() {
  auto* hidden = static_cast<int**>(std::malloc(sizeof(int*)));
  hide_a_block(hidden);
  std::free(hidden);
  clear_the_stack();
  call_the_heap();
}

// A struct from malloc whose pointer comes past the first two words, which
// the C library writes its own list of free chunks into once it is freed: a
// pointer there is still in the chunk after free().
struct Padded {
  // cppcheck-suppress unusedStructMember ; room for the C library's words
  std::array<void*, 4> padding;
  int* held;
};

// The program keeps its struct's address only disguised, as an XOR-linked
// list keeps its nodes, where no look can see it: memory from malloc is no
// root, so nothing holds the struct, nor the block it holds.
std::uintptr_t disguised = 0;

// The C library's own record of the free memory after the last chunk it
// handed out points at that memory's header, which lies in the chunk's last
// bytes: by the look's rule, a word there holds the chunk. A chunk kept after
// it, as a program that goes on allocating has, leaves the record elsewhere.
void* kept_after = nullptr;

void hide_a_block_in_a_struct_that_nothing_holds() {
  auto* padded = static_cast<Padded*>(std::malloc(sizeof(Padded)));
  kept_after = std::malloc(1);
  hide_a_block(&padded->held);
  disguised = ~reinterpret_cast<std::uintptr_t>(padded);
}

void lost_with_a_struct_from_malloc_that_nothing_holds() {
  hide_a_block_in_a_struct_that_nothing_holds();
  clear_the_stack();
  call_the_heap();
  std::free(reinterpret_cast<void*>(~disguised));  // NOLINT(performance-no-int-to-ptr)
  std::free(kept_after);
}

// A stale pointer to a freed struct still points at it, and the struct's
// bytes still hold the block's address; but a freed chunk holds nothing.
Padded* freed = nullptr;

void hide_a_block_in_a_struct_then_free_it() {
  freed = static_cast<Padded*>(std::malloc(sizeof(Padded)));
  hide_a_block(&freed->held);
  std::free(freed);
}

void lost_with_a_freed_struct_that_a_stale_pointer_points_to() {
  hide_a_block_in_a_struct_then_free_it();
  clear_the_stack();
  call_the_heap();
}

// The allocator that tutorials write, on malloc and free.
template <typename T>
struct Mallocator {
  using value_type = T;
  Mallocator() = default;
  template <typename U>
  explicit Mallocator(const Mallocator<U>& /*other*/) noexcept {}
  T* allocate(std::size_t count) { return static_cast<T*>(std::malloc(count * sizeof(T))); }
  void deallocate(T* memory, std::size_t /*count*/) noexcept { std::free(memory); }
  friend bool operator==(const Mallocator& /*a*/, const Mallocator& /*b*/) { return true; }
  friend bool operator!=(const Mallocator& /*a*/, const Mallocator& /*b*/) { return false; }
};

void held_by_a_mallocators_storage() {
  std::vector<std::string, Mallocator<std::string>> texts;
  texts.emplace_back(100, 'a');
  texts.emplace_back(100, 'b');
  clear_the_stack();
  call_the_heap();
}

void held_by_an_object_placed_in_memory_from_malloc() {
  void* memory = std::malloc(sizeof(std::string));
  auto* placed = new (memory) std::string(100, 'p');
  clear_the_stack();
  call_the_heap();
  placed->~basic_string();
  std::free(memory);
}

// glibc keeps the environment in memory from malloc once putenv() adds to it.
char* put_a_setting() {
  constexpr std::array<char, 26> setting{"HOLDERS_PROGRAM_SETTING=1"};
  char* text = new char[setting.size()];
  std::memcpy(text, setting.data(), setting.size());
  putenv(text);
  return text;
}

void held_by_the_environment() {
  put_a_setting();
  clear_the_stack();
  call_the_heap();
  char* text = std::getenv("HOLDERS_PROGRAM_SETTING") - std::strlen("HOLDERS_PROGRAM_SETTING=");
  unsetenv("HOLDERS_PROGRAM_SETTING");
  delete[] text;
}

void lost_once_out_of_the_environment() {
  put_a_setting();
  unsetenv("HOLDERS_PROGRAM_SETTING");
  clear_the_stack();
  call_the_heap();
}

// The argument vector lies past where the main thread's stack began.
char** arguments = nullptr;

void replace_an_argument() { arguments[1] = new char[8]{"changed"}; }

void held_by_the_argument_vector() {
  char* original = arguments[1];
  replace_an_argument();
  clear_the_stack();
  call_the_heap();
  delete[] arguments[1];
  arguments[1] = original;
}

void lost_from_the_argument_vector() {
  char* original = arguments[1];
  replace_an_argument();
  arguments[1] = original;
  clear_the_stack();
  call_the_heap();
}

// A new-handler runs inside the heap's operator new; its frames are the
// program's.
void new_handler_that_holds_a_block() {
  int* kept = new int(8);
  call_the_heap();
  *kept = 9;
  delete kept;
  std::set_new_handler(nullptr);
}

void new_handler_that_loses_a_block() {
  lose_a_block();
  clear_the_stack();
  call_the_heap();
  std::set_new_handler(nullptr);
}

// Only the heap linked in can be told to fail the next allocation.
void allocate_through(std::new_handler handler) {
  std::set_new_handler(handler);
#ifndef HOLDERS_PROGRAM_PRELOADED
  checking_allocator::fail_allocation(1);
#endif
  ::operator delete(::operator new(sizeof(int)));
  std::set_new_handler(nullptr);
}

void held_by_a_new_handlers_frame() { allocate_through(new_handler_that_holds_a_block); }

void lost_in_a_new_handler() { allocate_through(new_handler_that_loses_a_block); }

// Only the kernel holds the pointer, in a pipe: no look can read it there.
void held_by_a_pipe() {
  std::array<int, 2> ends{};
  if (pipe(ends.data()) != 0) {
    return;
  }
  int* sent = new int(10);
  static_cast<void>(write(ends[1], static_cast<const void*>(&sent), sizeof sent));
  sent = nullptr;
  clear_the_stack();
  call_the_heap();
  int* received = nullptr;
  static_cast<void>(read(ends[0], static_cast<void*>(&received), sizeof received));
  delete received;
  close(ends[0]);
  close(ends[1]);
}

void found_at_the_release_of_a_null_pointer() {
  lose_a_block();
  clear_the_stack();
  // A delete expression skips the call for a null pointer; a container's
  // allocator may still make it.
  ::operator delete(nullptr);  // line: null-release
}

// Only the stack holds it, until main returns.
void held_by_the_stack_until_exit() {
  const int* kept = new int(7);
  call_the_heap();
  static_cast<void>(*kept);
}  // cppcheck-suppress memleak

// Each turn of a loop drops the block the turn before made, and the call of
// the turn after finds it lost, at the same call each time.
void a_loop_loses_a_block_each_turn() {
  int* number = nullptr;
  for (int i = 0; i < 5; ++i) {
    number = new int(i);  // line: block-each-turn
  }
  delete number;  // line: after-the-loop
}

// Each turn also makes a block that it keeps, so the lost ones are every
// other block; the call that keeps one finds the one before lost.
void a_loop_keeps_every_other_block() {
  std::array<int*, 5> kept{};
  int* number = nullptr;
  for (int*& keep : kept) {
    number = new int(0);
    keep = new int(1);  // line: every-other-block
  }
  delete number;
  for (const int* keep : kept) {
    delete keep;
  }
}
// NOLINTEND(clang-analyzer-deadcode.DeadStores,clang-analyzer-cplusplus.NewDeleteLeaks)

int* global_pointer = nullptr;

void held_by_a_global() {
  global_pointer = new int(5);
  call_the_heap();
}

}  // namespace cases

// In no namespace, its symbol is its name, which C++'s demangling alone would
// read as the type __float128.
int* g = nullptr;  // NOLINT(readability-identifier-length): a name that reads as a type

namespace cases {

void held_by_a_global_named_g() {
  g = new int(5);
  call_the_heap();
}

thread_local int* thread_local_pointer = nullptr;

void held_by_a_thread_local() {
  thread_local_pointer = new int(6);
  call_the_heap();
}

struct CallsTheHeap {
  CallsTheHeap() = default;
  CallsTheHeap(const CallsTheHeap&) = delete;
  CallsTheHeap& operator=(const CallsTheHeap&) = delete;
  ~CallsTheHeap() { call_the_heap(); }
};

// The message is a block that only the exception object holds, while it is
// thrown and while it is caught.
void held_by_an_exception() {
  try {
    const CallsTheHeap while_thrown;
    throw std::runtime_error(std::string(100, 'x'));
  } catch (const std::runtime_error&) {
    call_the_heap();
  }
}

// A struct of the program's, thrown with a block in it: while it flies, and
// while an outer frame catches it, only the exception object holds the block.
struct Thrown {
  int* held;
};

[[noreturn]] void throw_a_block() {
  // Its destructor calls the heap as the frame is unwound.
  const CallsTheHeap while_thrown;
  throw Thrown{new int(13)};
}

void held_by_a_struct_thrown_until_it_is_caught() {
  try {
    throw_a_block();
  } catch (const Thrown& thrown) {
    clear_the_stack();
    call_the_heap();
    delete thrown.held;
  }
}

// Once caught and done with, the exception object is freed, and a freed
// object holds nothing, though its bytes still hold the block's address.
void lost_once_a_struct_thrown_is_caught() {
  try {
    throw_a_block();
  } catch (const Thrown&) {
    // The block is left for the heap to find.
  }
  clear_the_stack();
  call_the_heap();
}

char* past_the_start = nullptr;

void make_an_interior_pointer() {
  char* start = new char[64];
  past_the_start = start + 32;
}

void held_only_by_an_interior_pointer() {
  make_an_interior_pointer();
  call_the_heap();
  delete[](past_the_start - 32);
}

void held_by_the_standard_library() {
  std::vector<int> numbers{1, 2, 3};
  std::string text(100, 't');
  std::map<int, std::string> names{{1, std::string(50, 'a')}, {2, std::string(50, 'b')}};
  std::list<int> list{1, 2, 3};
  auto shared = std::make_shared<std::string>(100, 's');
  const std::weak_ptr<std::string> weak = shared;
  const std::string captured(100, 'c');
  const std::function<std::size_t()> function = [captured] { return captured.size(); };
  call_the_heap();
  numbers.push_back(4);
  list.clear();
  names.erase(1);
  shared.reset();
  call_the_heap();
}

struct Node {
  Node* next;
};

void a_list_of_a_thousand_nodes() {
  Node* head = nullptr;
  for (int i = 0; i < 1000; ++i) {
    head = new Node{head};
  }
  while (head != nullptr) {
    Node* next = head->next;
    delete head;
    head = next;
  }
}

void other_threads() {
  std::thread worker(call_the_heap);
  worker.join();
}

// Past the blocks that the heap looks at every call for, a loss is found at a
// later look.
void a_loss_among_many_blocks() {
  constexpr int count = 3000;
  std::vector<int*> many;
  many.reserve(count);
  for (int i = 0; i < count; ++i) {
    many.push_back(new int(i));  // line: many-blocks-new
  }
  lose_a_block();
  clear_the_stack();
  for (int* number : many) {
    delete number;  // line: many-blocks-delete
  }
}

// 300 blocks held by static storage, then released in turn, but one in ten
// dropped instead, each as the released ones pass it. With the first calls
// looked at made fewer than these, a drop past them is found at a later look.
std::array<int*, 300> numbers_in_turn{};

void losses_past_the_first_calls() {
  std::generate(numbers_in_turn.begin(), numbers_in_turn.end(), [] { return new int(0); });
  for (std::size_t i = 0; i < numbers_in_turn.size(); ++i) {
    if (i % 10 == 5) {
      numbers_in_turn[i] = nullptr;
    } else {
      delete numbers_in_turn[i];  // line: releases-past-the-first-calls
    }
  }
}

// While three other threads run, main loses a block: suspected then, it is
// called lost once main is the only thread left.
void three_threads_run_while_main_loses_a_block() {
  std::atomic<int> started{0};
  std::atomic<bool> go{false};
  const auto wait = [&started, &go] {
    ++started;
    while (!go) {
      std::this_thread::yield();
    }
  };
  std::array<std::thread, 3> threads{std::thread(wait), std::thread(wait), std::thread(wait)};
  while (started < 3) {
    std::this_thread::yield();
  }
  lose_a_block();
  clear_the_stack();
  call_the_heap();
  go = true;
  for (std::thread& thread : threads) {
    thread.join();
  }
  call_the_heap();
}

// A thread's result waits in its descriptor until it is joined; a value given
// to pthread_setspecific() lives there too.
void* return_a_block(void* /*argument*/) { return new int(11); }

void held_by_a_threads_result_until_it_is_joined() {
  pthread_t thread{};
  if (pthread_create(&thread, nullptr, return_a_block, nullptr) != 0) {
    return;
  }
  // Whether it has ended yet or not, its result is held.
  call_the_heap();
  void* result = nullptr;
  pthread_join(thread, &result);
  delete static_cast<int*>(result);
}

// How many threads the system counts in this process, read without
// allocating: the 20th field of /proc/self/stat, whose 2nd, the name in
// parentheses, may hold anything but the fields after it do not.
long threads_of_this_process() {
  const int file = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    std::abort();
  }
  std::array<char, 1024> stat{};
  const ssize_t got = read(file, stat.data(), stat.size() - 1);
  close(file);
  const char* field = got > 0 ? std::strrchr(stat.data(), ')') : nullptr;
  for (int n = 2; field != nullptr && n < 20; ++n) {
    field = std::strchr(field + 1, ' ');
  }
  if (field == nullptr) {
    std::abort();
  }
  return std::strtol(field + 1, nullptr, 10);
}

// The thread has ended for certain, and is not joined: the system counts it
// no more once it has exited, while its result waits for pthread_join().
void held_by_an_ended_threads_result_until_it_is_joined() {
  pthread_t thread{};
  if (pthread_create(&thread, nullptr, return_a_block, nullptr) != 0) {
    return;
  }
  // A thread that never ended would keep the case waiting: SIGALRM ends it.
  alarm(10);
  while (threads_of_this_process() != 1) {
    std::this_thread::yield();
  }
  alarm(0);
  clear_the_stack();
  call_the_heap();
  void* result = nullptr;
  pthread_join(thread, &result);
  delete static_cast<int*>(result);
}

void lost_once_its_thread_is_joined() {
  pthread_t thread{};
  if (pthread_create(&thread, nullptr, return_a_block, nullptr) != 0) {
    return;
  }
  pthread_join(thread, nullptr);
  clear_the_stack();
  call_the_heap();
}

pthread_key_t key{};
std::atomic<bool> specific_set{false};
std::atomic<bool> looked_at{false};

void* keep_a_specific_value(void* /*argument*/) {
  pthread_setspecific(key, new int(12));
  clear_the_stack();
  specific_set = true;
  while (!looked_at) {
    std::this_thread::yield();
  }
  delete static_cast<int*>(pthread_getspecific(key));
  return nullptr;
}

void held_by_a_threads_specific_value() {
  pthread_t thread{};
  if (pthread_key_create(&key, nullptr) != 0 ||
      pthread_create(&thread, nullptr, keep_a_specific_value, nullptr) != 0) {
    return;
  }
  while (!specific_set) {
    std::this_thread::yield();
  }
  call_the_heap();
  looked_at = true;
  pthread_join(thread, nullptr);
  call_the_heap();
}

// The standard library's own blocks, which its globals hold for good.
void unsynchronized_streams() {
  std::ios::sync_with_stdio(false);
  call_the_heap();
  std::cout << "through the stream's own buffer\n";
  call_the_heap();
}

void a_locale_of_its_own() {
  std::cout.imbue(std::locale("C.UTF-8"));
  call_the_heap();
}

// Memory the program maps for itself holds what it points to while mapped,
// as long as the pointer stays in it.
int** map_a_page() {
  void* page =
      mmap(nullptr, sizeof(int*), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    std::abort();
  }
  return static_cast<int**>(page);
}

void held_by_memory_the_program_mapped() {
  int** hidden = map_a_page();
  hide_a_block(hidden);
  clear_the_stack();
  call_the_heap();
  delete *hidden;
  munmap(static_cast<void*>(hidden), sizeof(int*));
}

void lost_once_dropped_from_memory_the_program_mapped() {
  int** hidden = map_a_page();
  hide_a_block(hidden);
  *static_cast<int* volatile*>(hidden) = nullptr;
  clear_the_stack();
  call_the_heap();
  munmap(static_cast<void*>(hidden), sizeof(int*));
}

void lost_with_the_memory_the_program_mapped_that_held_it() {
  int** hidden = map_a_page();
  hide_a_block(hidden);
  munmap(static_cast<void*>(hidden), sizeof(int*));
  clear_the_stack();
  call_the_heap();
}

void held_by_memory_the_program_mapped_until_exit() { hide_a_block(map_a_page()); }

const auto page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// The first word of page `page` of the mapping at `pages`.
int** on_page(void* pages, std::size_t page) {
  return static_cast<int**>(static_cast<void*>(static_cast<char*>(pages) + page * page_size));
}

// The middle of three pages mapped is unmapped: the block it held is lost,
// and the one that the third page holds stays held.
void lost_with_the_page_unmapped_that_held_it() {
  void* pages =
      mmap(nullptr, 3 * page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    std::abort();
  }
  hide_a_block(on_page(pages, 1));
  hide_a_block(on_page(pages, 2));
  munmap(on_page(pages, 1), page_size);
  clear_the_stack();
  call_the_heap();
  delete *on_page(pages, 2);
  munmap(pages, page_size);
  munmap(on_page(pages, 2), page_size);
}

// Grown by mremap(), and moved wherever the system likes: the mapping holds
// what its first page held and what the page it grew by holds.
void held_by_memory_the_program_mapped_and_grew() {
  int** first = map_a_page();
  hide_a_block(first);
  void* grown = mremap(first, page_size, 2 * page_size, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) {
    std::abort();
  }
  hide_a_block(on_page(grown, 1));
  clear_the_stack();
  call_the_heap();
  delete *on_page(grown, 0);
  delete *on_page(grown, 1);
  munmap(grown, 2 * page_size);
}

// While the program has its page unreadable, the heap does not read it, and
// the block it holds is called lost; the program opens it again, finds the
// block there, and lets the page go with it.
void lost_while_memory_the_program_mapped_is_unreadable() {
  int** hidden = map_a_page();
  hide_a_block(hidden);
  mprotect(hidden, page_size, PROT_NONE);
  clear_the_stack();
  call_the_heap();
  mprotect(hidden, page_size, PROT_READ | PROT_WRITE);
  **hidden += 1;
  munmap(hidden, page_size);
}

const std::array<Case, 46> all{{
    {"overwritten", overwritten},
    {"lost-by-the-release-of-its-holder", lost_by_the_release_of_its_holder},
    {"a-cycle-of-two", a_cycle_of_two},
    {"held-by-memory-from-malloc", held_by_memory_from_malloc},
    {"lost-with-the-memory-from-malloc-that-held-it",
     lost_with_the_memory_from_malloc_that_held_it},
    {"lost-with-a-struct-from-malloc-that-nothing-holds",
     lost_with_a_struct_from_malloc_that_nothing_holds},
    {"lost-with-a-freed-struct-that-a-stale-pointer-points-to",
     lost_with_a_freed_struct_that_a_stale_pointer_points_to},
    {"held-by-a-mallocators-storage", held_by_a_mallocators_storage},
    {"held-by-an-object-placed-in-memory-from-malloc",
     held_by_an_object_placed_in_memory_from_malloc},
    {"held-by-the-environment", held_by_the_environment},
    {"lost-once-out-of-the-environment", lost_once_out_of_the_environment},
    {"held-by-the-argument-vector", held_by_the_argument_vector},
    {"lost-from-the-argument-vector", lost_from_the_argument_vector},
    {"held-by-a-new-handlers-frame", held_by_a_new_handlers_frame},
    {"lost-in-a-new-handler", lost_in_a_new_handler},
    {"held-by-memory-the-program-mapped", held_by_memory_the_program_mapped},
    {"lost-once-dropped-from-memory-the-program-mapped",
     lost_once_dropped_from_memory_the_program_mapped},
    {"lost-with-the-memory-the-program-mapped-that-held-it",
     lost_with_the_memory_the_program_mapped_that_held_it},
    {"held-by-memory-the-program-mapped-until-exit", held_by_memory_the_program_mapped_until_exit},
    {"lost-with-the-page-unmapped-that-held-it", lost_with_the_page_unmapped_that_held_it},
    {"held-by-memory-the-program-mapped-and-grew", held_by_memory_the_program_mapped_and_grew},
    {"lost-while-memory-the-program-mapped-is-unreadable",
     lost_while_memory_the_program_mapped_is_unreadable},
    {"held-by-a-pipe", held_by_a_pipe},
    {"found-at-the-release-of-a-null-pointer", found_at_the_release_of_a_null_pointer},
    {"held-by-the-stack-until-exit", held_by_the_stack_until_exit},
    {"a-loop-loses-a-block-each-turn", a_loop_loses_a_block_each_turn},
    {"a-loop-keeps-every-other-block", a_loop_keeps_every_other_block},
    {"held-by-a-global", held_by_a_global},
    {"held-by-a-global-named-g", held_by_a_global_named_g},
    {"held-by-a-thread-local", held_by_a_thread_local},
    {"held-by-an-exception", held_by_an_exception},
    {"held-by-a-struct-thrown-until-it-is-caught", held_by_a_struct_thrown_until_it_is_caught},
    {"lost-once-a-struct-thrown-is-caught", lost_once_a_struct_thrown_is_caught},
    {"held-only-by-an-interior-pointer", held_only_by_an_interior_pointer},
    {"held-by-the-standard-library", held_by_the_standard_library},
    {"a-list-of-a-thousand-nodes", a_list_of_a_thousand_nodes},
    {"other-threads", other_threads},
    {"a-loss-among-many-blocks", a_loss_among_many_blocks},
    {"losses-past-the-first-calls", losses_past_the_first_calls},
    {"three-threads-run-while-main-loses-a-block", three_threads_run_while_main_loses_a_block},
    {"held-by-a-threads-result-until-it-is-joined", held_by_a_threads_result_until_it_is_joined},
    {"held-by-an-ended-threads-result-until-it-is-joined",
     held_by_an_ended_threads_result_until_it_is_joined},
    {"lost-once-its-thread-is-joined", lost_once_its_thread_is_joined},
    {"held-by-a-threads-specific-value", held_by_a_threads_specific_value},
    {"unsynchronized-streams", unsynchronized_streams},
    {"a-locale-of-its-own", a_locale_of_its_own},
}};

}  // namespace cases

int main(int argc, char** argv) {
  cases::arguments = argv;
  return cases::run_the_named_case(cases::all, argc, argv);
}
