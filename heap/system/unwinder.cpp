/*
 * Keeps one table of unwinder functions, which starts with those the process links and is replaced
 * by libgcc's at load where that library is present and has them all.
 */
#include "unwinder.hpp"

#include <dlfcn.h>

namespace checking_allocator {

namespace {

// Initialized statically, so that unwinder() has a full table to give even before the constructor
// below has run.
Unwinder found{_Unwind_Backtrace, _Unwind_GetIP, _Unwind_GetIPInfo,
               _Unwind_GetCFA,    _Unwind_GetGR, _Unwind_FindEnclosingFunction};

template <typename Function>
Function look_up(void* library, const char* name) noexcept {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how dlsym gives a function
  return reinterpret_cast<Function>(dlsym(library, name));
}

// Found as the heap is loaded, before any signal can come: a handler may not
// call dlopen().
__attribute__((constructor)) void find_libgccs_unwinder() {
  // RTLD_NOLOAD gives a handle only to a library already in the process. It is not closed, which
  // keeps the functions in the table mapped.
  void* libgcc = dlopen("libgcc_s.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (libgcc == nullptr) {
    return;
  }
  const Unwinder own{
      look_up<decltype(Unwinder::backtrace)>(libgcc, "_Unwind_Backtrace"),
      look_up<decltype(Unwinder::instruction)>(libgcc, "_Unwind_GetIP"),
      look_up<decltype(Unwinder::instruction_info)>(libgcc, "_Unwind_GetIPInfo"),
      look_up<decltype(Unwinder::frame_address)>(libgcc, "_Unwind_GetCFA"),
      look_up<decltype(Unwinder::register_value)>(libgcc, "_Unwind_GetGR"),
      look_up<decltype(Unwinder::enclosing_function)>(libgcc, "_Unwind_FindEnclosingFunction")};
  // All or none: one name missing leaves the table as it was, never a mix of two unwinders.
  if (own.backtrace != nullptr && own.instruction != nullptr && own.instruction_info != nullptr &&
      own.frame_address != nullptr && own.register_value != nullptr &&
      own.enclosing_function != nullptr) {
    found = own;
  }
}

}  // namespace

const Unwinder& unwinder() noexcept { return found; }

}  // namespace checking_allocator
