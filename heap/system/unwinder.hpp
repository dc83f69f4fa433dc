// The unwinder the heap walks the program's stack with: the one of libgcc,
// which the heap is built with, even where the program brings another. A
// program built against libc++ links LLVM's libunwind, whose _Unwind_
// functions come first in the process, and which cannot walk out of a signal
// handler that runs on the heap's own stack; and the frames one unwinder hands
// out mean nothing to the other's functions, so a walk asks one for them all.
#ifndef CHECKING_ALLOCATOR_UNWINDER_HPP
#define CHECKING_ALLOCATOR_UNWINDER_HPP

#include <unwind.h>

namespace checking_allocator {

struct Unwinder {
  _Unwind_Reason_Code (*backtrace)(_Unwind_Trace_Fn trace, void* argument);
  _Unwind_Ptr (*instruction)(_Unwind_Context* context);
  _Unwind_Ptr (*instruction_info)(_Unwind_Context* context, int* before_it);
  _Unwind_Word (*frame_address)(_Unwind_Context* context);
  _Unwind_Word (*register_value)(_Unwind_Context* context, int number);
  void* (*enclosing_function)(void* instruction);
};

// libgcc's, found as the heap is loaded; the process's own where it has no
// libgcc, as a program linked with the heap statically may not.
const Unwinder& unwinder() noexcept;

}  // namespace checking_allocator

#endif
