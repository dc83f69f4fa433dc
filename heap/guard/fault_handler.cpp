#include "fault_handler.hpp"

#include <ucontext.h>
#include <csignal>

#include <cstdint>

#include "blocks.hpp"
#include "pages.hpp"
#include "report.hpp"
#include "system/handler_stacks.hpp"
#include "system/lock.hpp"

namespace checking_allocator {

namespace {

struct sigaction before {};

enum class Access { Read, Write, Unknown };

// Only some processors tell a read from a write.
Access access_of(const void* context) noexcept {
#if defined(__x86_64__)
  constexpr greg_t write_bit = 2;  // of the page fault's error code
  const greg_t error = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR];
  return (error & write_bit) != 0 ? Access::Write : Access::Read;
#else
  static_cast<void>(context);
  return Access::Unknown;
#endif
}

const void* instruction_of(const void* context) noexcept {
#if defined(__x86_64__)
  const greg_t pc = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP];
  return reinterpret_cast<const void*>(pc);  // NOLINT(performance-no-int-to-ptr): it is an address
#else
  static_cast<void>(context);
  return nullptr;
#endif
}

void on_fault(int signal, siginfo_t* info, void* context) {
  // A signal sent by kill() or raise() rather than by the processor: it ends
  // the program as it would have without the heap once the handler returns.
  // It may come at any moment, even inside the lock, so it takes none.
  if (info->si_code <= 0) {
    static_cast<void>(sigaction(signal, &before, nullptr));
    static_cast<void>(raise(signal));
    return;
  }
  const bool in_the_heap = busy_on_this_thread();
  // A thread that faulted inside the heap holds the lock already.
  const Locked locked;
  const std::uint32_t number = owner_of_page(info->si_addr);
  if (number == 0) {
    // Not the heap's: once the handler returns, the instruction faults again
    // and ends the program as it would have without it, after what the heap
    // held back, unless the heap was in the middle of it.
    if (!in_the_heap) {
      say_what_is_held();
    }
    static_cast<void>(sigaction(signal, &before, nullptr));
    return;
  }
  const Block& touched = block(number);
  const Access access = access_of(context);
  const char* what = access == Access::Read    ? "a read"
                     : access == Access::Write ? "a write"
                                               : "an access";
  if (touched.state == State::Live &&
      static_cast<const unsigned char*>(info->si_addr) < touched.start) {
    stop(line_of("%s before the start of #%u, %s of %zu %s", what, number, new_of(touched.form),
                 touched.size, bytes_of(touched.size)),
         instruction_of(context));
  }
  if (touched.state == State::Live) {
    stop(line_of("%s past the end of #%u, %s of %zu %s", what, number, new_of(touched.form),
                 touched.size, bytes_of(touched.size)),
         instruction_of(context));
  }
  stop(line_of("%s %s #%u after its release", what, access == Access::Read ? "of" : "to", number),
       instruction_of(context));
}

// The system delivers the fault on the thread's alternate stack, which the
// program may have made its own and small: naming the line takes more room.
void on_fault_on_the_handler_stack(int signal, siginfo_t* info, void* context) {
  on_handler_stack(on_fault, signal, info, context);
}

}  // namespace

void handle_faults() noexcept {
  struct sigaction action {};
  action.sa_sigaction = on_fault_on_the_handler_stack;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (give_this_thread_a_handler_stack() != nullptr) {
    static_cast<void>(sigaction(SIGSEGV, &action, &before));
  }
}

}  // namespace checking_allocator
