#include "next_in_line.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "c_library_allocator.hpp"

namespace checking_allocator {

namespace {

using Free = void (*)(void*);
using Realloc = void* (*)(void*, std::size_t);
Free next_free = nullptr;
Realloc next_realloc = nullptr;
bool looking_up_free = false;
bool free_looked_up = false;

// dlsym() releases memory of its own, through the heap's free(), while it
// looks: that waits here until the free() to hand it to is known. Past the
// most that wait, the rest is kept, a few bytes at most.
std::array<void*, 64> waiting{};
std::size_t waiting_count = 0;

bool other_new = false;
using New = void* (*)(std::size_t);
using Delete = void (*)(void*);
New the_programs_new = nullptr;
Delete the_programs_delete = nullptr;
Delete the_programs_delete_array = nullptr;

void look_up_free_and_realloc() noexcept {
  looking_up_free = true;
  void* found = dlsym(RTLD_NEXT, "free");
  void* found_realloc = dlsym(RTLD_NEXT, "realloc");
  looking_up_free = false;
  free_looked_up = true;
  // POSIX lets the address of a function come back as a void*.
  next_free = reinterpret_cast<Free>(found);
  next_realloc = reinterpret_cast<Realloc>(found_realloc);
  for (std::size_t i = 0; i < waiting_count && next_free != nullptr; ++i) {
    next_free(waiting[i]);
  }
  waiting_count = 0;
}

// Whether `address` lies in the same loaded file as the heap: the program
// itself when the heap is linked in, the heap's library when it is preloaded.
bool in_the_heaps_file(const void* address) noexcept {
  Dl_info of_address{};
  Dl_info of_heap{};
  return dladdr(address, &of_address) != 0 && dladdr(&other_new, &of_heap) != 0 &&
         of_address.dli_fbase == of_heap.dli_fbase;
}

// The operator new that a call from anywhere in the program reaches, under
// its mangled name, is found first in the program, then in each library in
// the order they were loaded.
bool called_elsewhere(const char* mangled) noexcept {
  const void* called = dlsym(RTLD_DEFAULT, mangled);
  return called != nullptr && !in_the_heaps_file(called);
}

}  // namespace

void find_what_comes_after() noexcept {
  if (!free_looked_up) {
    look_up_free_and_realloc();
  }
  constexpr bool long_size = std::is_same_v<std::size_t, unsigned long>;
  const char* const new_name = long_size ? "_Znwm" : "_Znwj";
  other_new = called_elsewhere(new_name) || called_elsewhere(long_size ? "_Znam" : "_Znaj");
  if (other_new) {
    the_programs_new = reinterpret_cast<New>(dlsym(RTLD_DEFAULT, new_name));
    the_programs_delete = reinterpret_cast<Delete>(dlsym(RTLD_DEFAULT, "_ZdlPv"));
    the_programs_delete_array = reinterpret_cast<Delete>(dlsym(RTLD_DEFAULT, "_ZdaPv"));
  }
}

void free_next(void* memory) noexcept {
  if (!free_looked_up) {
    if (looking_up_free) {
      if (waiting_count < waiting.size()) {
        waiting[waiting_count++] = memory;
      }
      return;
    }
    look_up_free_and_realloc();
  }
  if (next_free != nullptr) {
    next_free(memory);
  }
}

void* realloc_next(void* memory, std::size_t size) noexcept {
  if (!free_looked_up && !looking_up_free) {
    look_up_free_and_realloc();
  }
  // While it is looked up, what dlsym() itself reallocates is the C
  // library's own.
  return next_realloc != nullptr ? next_realloc(memory, size) : __libc_realloc(memory, size);
}

bool another_operator_new() noexcept { return other_new; }

void* new_from_malloc(std::size_t size, std::align_val_t alignment) {
  const std::size_t bytes = size == 0 ? 1 : size;
  const auto aligned = static_cast<std::size_t>(alignment);
  for (;;) {
    void* memory = nullptr;
    if (aligned == 0) {
      memory = std::malloc(bytes);
    } else if (posix_memalign(&memory, std::max(aligned, sizeof(void*)), bytes) != 0) {
      memory = nullptr;
    }
    if (memory != nullptr) {
      return memory;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      throw std::bad_alloc();
    }
    handler();
  }
}

void* programs_new(std::size_t size) {
  return the_programs_new != nullptr ? the_programs_new(size) : new_from_malloc(size);
}

void programs_delete(void* block) noexcept {
  if (the_programs_delete != nullptr) {
    the_programs_delete(block);
  } else {
    free_next(block);
  }
}

void programs_delete_array(void* block) noexcept {
  if (the_programs_delete_array != nullptr) {
    the_programs_delete_array(block);
  } else {
    programs_delete(block);
  }
}

}  // namespace checking_allocator
