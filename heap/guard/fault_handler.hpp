// Names the read or write that the processor stopped at a block's pages: past
// its end, before its start, or after its release. A fault at any other
// address, and a SIGSEGV that was sent (kill, raise) rather than caused by an
// access, end the program as they would have without the heap.
#ifndef CHECKING_ALLOCATOR_FAULT_HANDLER_HPP
#define CHECKING_ALLOCATOR_FAULT_HANDLER_HPP

namespace checking_allocator {

// Installs the handler, on a stack of its own for this thread
// (system/handler_stacks.hpp gives every other thread its own), so that a fault deep
// in a recursion that has used up the program's stack is still named.
void handle_faults() noexcept;

}  // namespace checking_allocator

#endif
