// The C library's functions through which a program could take the traps of
// the heap's steps through its lines (steps.hpp) from it, or the stack its
// handler runs on. Each goes on to the C library's own, found by the dynamic
// linker, after the heap has stopped stepping, for good, where the call would
// change what the program does with the traps still in: a handler of SIGTRAP
// of the program's own, SIGTRAP ignored or blocked, or blocked while a
// handler runs, and the next trap would go to the program's handler, or kill
// the program. A program that asks what handles SIGTRAP is told what it had
// before the heap's handler, and an alternate stack of its own decides where
// the system delivers the heap's traps. Seen by the program even where the
// heap's own functions are hidden, as free() is.
#include "signal_calls.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "steps.hpp"

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name): the C library's are reserved

namespace checking_allocator {

// The program has changed its alternate stack.
void alternate_stack_changed() noexcept;

namespace {

template <typename Function>
Function next_of(const char* name) noexcept {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Sigaction = int (*)(int, const struct sigaction*, struct sigaction*);
using Sigaltstack = int (*)(const stack_t*, stack_t*);

constexpr const char* handles_sigtrap =
    "heap: the program handles or blocks SIGTRAP, so the heap no longer steps through its lines\n";

Handler trap_handler = nullptr;
bool sigtrap_taken = false;  // the heap's handler is SIGTRAP's
struct sigaction programs_sigtrap {};

void on_sigtrap(int signal, siginfo_t* info, void* context) {
  on_handler_stack(trap_handler, signal, info, context);
}

// The system writes a signal's frame on the thread's alternate stack where
// the handler asks for that: while the alternate stack is the heap's, a trap
// takes nothing of the program's stack. Once the program has made one of its
// own, which may be small, the frame goes below the program's stack pointer,
// past its red zone, as any signal's that asks for no alternate stack does,
// and the handler moves onto the heap's stack from there.
bool install_trap_handler(struct sigaction* before) noexcept {
  static const auto next = next_of<Sigaltstack>("sigaltstack");
  stack_t current{};
  const bool heaps =
      next != nullptr && next(nullptr, &current) == 0 && is_this_threads_handler_stack(current);
  struct sigaction action {};
  action.sa_sigaction = on_sigtrap;
  action.sa_flags = SA_SIGINFO | (heaps ? SA_ONSTACK : 0);
  sigfillset(&action.sa_mask);
  return system_sigaction(SIGTRAP, &action, before) == 0;
}

bool holds_sigtrap(const sigset_t* signals) noexcept {
  return signals != nullptr && sigismember(signals, SIGTRAP) == 1;
}

bool blocks_sigtrap(int how, const sigset_t* signals) noexcept {
  return (how == SIG_BLOCK || how == SIG_SETMASK) && holds_sigtrap(signals);
}

void stop_for_sigtrap() noexcept { stop_line_steps(handles_sigtrap); }

// A handler, or SIGTRAP ignored, or any disposition of it, takes it from the
// heap: the traps come out first.
void stop_for(int signal, const struct sigaction* action) noexcept {
  if (action == nullptr) {
    return;
  }
  const bool handler = (action->sa_flags & SA_SIGINFO) != 0 ||
                       (action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN);
  if (signal == SIGTRAP || (handler && holds_sigtrap(&action->sa_mask))) {
    stop_for_sigtrap();
  }
}

// What signal() returns: SIGTRAP's handler before the heap's, where the
// heap's was the one replaced.
using Disposition = sighandler_t (*)(int, sighandler_t);

sighandler_t set_disposition(Disposition next, int signal, sighandler_t handler) noexcept {
  if (signal == SIGTRAP) {
    stop_for_sigtrap();
  }
  if (next == nullptr) {
    errno = ENOSYS;
    return SIG_ERR;
  }
  const bool shown = signal == SIGTRAP && sigtrap_taken;
  sighandler_t before = next(signal, handler);
  if (before != SIG_ERR && shown) {
    sigtrap_taken = false;
    before = programs_sigtrap.sa_handler;
  }
  return before;
}

}  // namespace

int system_sigaction(int signal, const struct sigaction* action,
                     struct sigaction* before) noexcept {
  static const auto next = next_of<Sigaction>("sigaction");
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(signal, action, before);
}

bool take_sigtrap(Handler handler) noexcept {
  trap_handler = handler;
  sigtrap_taken = install_trap_handler(&programs_sigtrap);
  return sigtrap_taken;
}

void give_sigtrap_back() noexcept {
  if (sigtrap_taken) {
    sigtrap_taken = false;
    static_cast<void>(system_sigaction(SIGTRAP, &programs_sigtrap, nullptr));
  }
}

void alternate_stack_changed() noexcept {
  // Only the main thread steps.
  if (sigtrap_taken && getpid() == gettid()) {
    static_cast<void>(install_trap_handler(nullptr));
  }
}

}  // namespace checking_allocator

namespace heap = checking_allocator;

extern "C" __attribute__((visibility("default"))) int sigaction(int signal,
                                                                const struct sigaction* action,
                                                                struct sigaction* before) noexcept {
  heap::stop_for(signal, action);
  const bool shown = signal == SIGTRAP && heap::sigtrap_taken;
  const int result = heap::system_sigaction(signal, action, before);
  if (result == 0 && shown) {
    if (before != nullptr) {
      *before = heap::programs_sigtrap;
    }
    heap::sigtrap_taken = action == nullptr;
  }
  return result;
}

extern "C" __attribute__((visibility("default"))) sighandler_t signal(
    int number, sighandler_t handler) noexcept {
  static const auto next = heap::next_of<heap::Disposition>("signal");
  return heap::set_disposition(next, number, handler);
}

extern "C" __attribute__((visibility("default"))) int sigprocmask(int how, const sigset_t* signals,
                                                                  sigset_t* before) noexcept {
  using Mask = int (*)(int, const sigset_t*, sigset_t*);
  static const auto next = heap::next_of<Mask>("sigprocmask");
  if (heap::blocks_sigtrap(how, signals)) {
    heap::stop_for_sigtrap();
  }
  return next == nullptr ? -1 : next(how, signals, before);
}

extern "C" __attribute__((visibility("default"))) int pthread_sigmask(int how,
                                                                      const sigset_t* signals,
                                                                      sigset_t* before) noexcept {
  using Mask = int (*)(int, const sigset_t*, sigset_t*);
  static const auto next = heap::next_of<Mask>("pthread_sigmask");
  if (heap::blocks_sigtrap(how, signals)) {
    heap::stop_for_sigtrap();
  }
  return next == nullptr ? -1 : next(how, signals, before);
}

// Where the system delivers the heap's traps follows the alternate stack.
extern "C" __attribute__((visibility("default"))) int sigaltstack(const stack_t* stack,
                                                                  stack_t* before) noexcept {
  using Sigaltstack = int (*)(const stack_t*, stack_t*);
  static const auto next = heap::next_of<Sigaltstack>("sigaltstack");
  const int result = next == nullptr ? -1 : next(stack, before);
  if (result == 0 && stack != nullptr) {
    heap::alternate_stack_changed();
  }
  return result;
}

// NOLINTEND(readability-inconsistent-declaration-parameter-name)
