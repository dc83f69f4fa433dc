// The C library's functions through which a program could take the traps of
// the heap's steps through its lines (steps.hpp) from it, or the stack its
// handler runs on. Each goes on to the C library's own, found by the dynamic
// linker, after the heap has stopped stepping, for good, where the call would
// change what the program does with the traps still in:
// - a handler of SIGTRAP of the program's own, SIGTRAP ignored or blocked, or
//   blocked while a handler runs or while the program waits for a signal: the
//   next trap would go to the program's handler, or kill the program;
// - ptrace(): a process that traces itself, or another, stops at a trap;
// - a thread that the C library starts itself, past the heap's
//   pthread_create(), for a timer or a message queue that notifies by
//   starting a thread, for asynchronous input and output, or for names looked
//   up in the background: the steps are only ever on the main thread.
// A program that asks what handles SIGTRAP is told what it had before the
// heap's handler, and an alternate stack of its own decides where the system
// delivers the heap's traps. Seen by the program even where the heap's own
// functions are hidden, as free() is.
#include "signal_calls.hpp"

#include <aio.h>
#include <dlfcn.h>
#include <mqueue.h>
#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ptrace.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <ctime>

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
constexpr const char* calls_ptrace =
    "heap: the program calls ptrace(), so the heap no longer steps through its lines\n";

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

// A mask of one word, the kernel's, or an old one's, as sigblock() takes it.
bool has_sigtrap(unsigned long mask) noexcept { return ((mask >> (SIGTRAP - 1)) & 1U) != 0; }

// The kernel's signal set, as a system call takes it.
bool word_holds_sigtrap(const void* signals) noexcept {
  return signals != nullptr && has_sigtrap(*static_cast<const unsigned long*>(signals));
}

void stop_for_sigtrap() noexcept { stop_line_steps(handles_sigtrap); }

void stop_for_a_thread() noexcept { stop_line_steps(a_second_thread_starts); }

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

// What signal(), sysv_signal() and their kin return: SIGTRAP's handler before
// the heap's, where the heap's was the one replaced; SIG_HOLD leaves it.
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
    sigtrap_taken = handler == SIG_HOLD;
    before = before == SIG_HOLD ? SIG_HOLD : programs_sigtrap.sa_handler;
  }
  return before;
}

// The kernel's struct sigaction on x86-64, as rt_sigaction takes it.
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask;
};

using Syscall = long (*)(long, ...);
using Arguments = std::array<long, 6>;

// Found without a guarded static: the C++ runtime's guard of a static, in
// libc++abi, asks syscall() for the thread's id while it holds its lock, and
// a guard in here would wait for that lock for ever.
std::atomic<Syscall> found_syscall{nullptr};

Syscall next_syscall() noexcept {
  Syscall next = found_syscall.load(std::memory_order_relaxed);
  if (next == nullptr) {
    next = next_of<Syscall>("syscall");
    found_syscall.store(next, std::memory_order_relaxed);
  }
  return next;
}

long call(Syscall next, long number, const Arguments& a) noexcept {
  return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// NOLINTBEGIN(performance-no-int-to-ptr): a system call's arguments are words

long raw_sigaction(Syscall next, const Arguments& a) noexcept {
  const auto number = static_cast<int>(a[0]);
  const auto* action = reinterpret_cast<const KernelSigaction*>(a[1]);
  auto* before = reinterpret_cast<KernelSigaction*>(a[2]);
  if (action != nullptr) {
    const bool handler =
        (action->flags & SA_SIGINFO) != 0 || (action->handler != reinterpret_cast<void*>(SIG_DFL) &&
                                              action->handler != reinterpret_cast<void*>(SIG_IGN));
    if (number == SIGTRAP || (handler && word_holds_sigtrap(&action->mask))) {
      stop_for_sigtrap();
    }
  }
  const bool shown = number == SIGTRAP && sigtrap_taken;
  const long result = call(next, SYS_rt_sigaction, a);
  if (result == 0 && shown) {
    if (before != nullptr) {
      // As the C library's sigaction() read them from the kernel.
      before->handler = reinterpret_cast<void*>(programs_sigtrap.sa_handler);
      before->flags = static_cast<unsigned long>(programs_sigtrap.sa_flags);
      before->restorer = reinterpret_cast<void*>(programs_sigtrap.sa_restorer);
      before->mask = *reinterpret_cast<const unsigned long*>(&programs_sigtrap.sa_mask);
    }
    sigtrap_taken = action == nullptr;
  }
  return result;
}

// Those that set or wait with a signal mask, or trace, or change the
// alternate stack, as the C library's own functions do.
long raw_call(Syscall next, long number, const Arguments& a) noexcept {
  switch (number) {
    case SYS_rt_sigaction:
      return raw_sigaction(next, a);
    case SYS_rt_sigprocmask:
      if ((a[0] == SIG_BLOCK || a[0] == SIG_SETMASK) &&
          word_holds_sigtrap(reinterpret_cast<const void*>(a[1]))) {
        stop_for_sigtrap();
      }
      break;
    case SYS_rt_sigsuspend:
      if (word_holds_sigtrap(reinterpret_cast<const void*>(a[0]))) {
        stop_for_sigtrap();
      }
      break;
    case SYS_ppoll:
      if (word_holds_sigtrap(reinterpret_cast<const void*>(a[3]))) {
        stop_for_sigtrap();
      }
      break;
    case SYS_pselect6: {
      // The last argument points to the mask and its size.
      const auto* mask = reinterpret_cast<void* const*>(a[5]);
      if (mask != nullptr && word_holds_sigtrap(mask[0])) {
        stop_for_sigtrap();
      }
      break;
    }
    case SYS_epoll_pwait:
#ifdef SYS_epoll_pwait2
    case SYS_epoll_pwait2:
#endif
      if (word_holds_sigtrap(reinterpret_cast<const void*>(a[4]))) {
        stop_for_sigtrap();
      }
      break;
    case SYS_ptrace:
      stop_line_steps(calls_ptrace);
      break;
    case SYS_sigaltstack: {
      const long result = call(next, number, a);
      if (result == 0 && a[0] != 0) {
        alternate_stack_changed();
      }
      return result;
    }
    default:
      break;
  }
  return call(next, number, a);
}

// NOLINTEND(performance-no-int-to-ptr)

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

// The name under which some libraries call it.
// NOLINTNEXTLINE(bugprone-reserved-identifier): glibc's
extern "C" __attribute__((visibility("default"))) int __sigaction(
    int signal, const struct sigaction* action, struct sigaction* before) noexcept {
  return sigaction(signal, action, before);
}

extern "C" __attribute__((visibility("default"))) sighandler_t signal(
    int number, sighandler_t handler) noexcept {
  static const auto next = heap::next_of<heap::Disposition>("signal");
  return heap::set_disposition(next, number, handler);
}

extern "C" __attribute__((visibility("default"))) sighandler_t bsd_signal(
    int number, sighandler_t handler) noexcept {
  static const auto next = heap::next_of<heap::Disposition>("bsd_signal");
  return heap::set_disposition(next, number, handler);
}

extern "C" __attribute__((visibility("default"))) sighandler_t ssignal(
    int number, sighandler_t handler) noexcept {
  static const auto next = heap::next_of<heap::Disposition>("ssignal");
  return heap::set_disposition(next, number, handler);
}

extern "C" __attribute__((visibility("default"))) sighandler_t sysv_signal(
    int number, sighandler_t handler) noexcept {
  static const auto next = heap::next_of<heap::Disposition>("sysv_signal");
  return heap::set_disposition(next, number, handler);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier): glibc's
extern "C" __attribute__((visibility("default"))) sighandler_t __sysv_signal(
    int number, sighandler_t handler) noexcept {
  static const auto next = heap::next_of<heap::Disposition>("__sysv_signal");
  return heap::set_disposition(next, number, handler);
}

extern "C" __attribute__((visibility("default"))) sighandler_t sigset(
    int number, sighandler_t handler) noexcept {
  static const auto next = heap::next_of<heap::Disposition>("sigset");
  return heap::set_disposition(next, number, handler);
}

extern "C" __attribute__((visibility("default"))) int sigignore(int signal) noexcept {
  using Ignore = int (*)(int);
  static const auto next = heap::next_of<Ignore>("sigignore");
  if (signal == SIGTRAP) {
    heap::stop_for_sigtrap();
  }
  const int result = next == nullptr ? -1 : next(signal);
  if (result == 0 && signal == SIGTRAP) {
    heap::sigtrap_taken = false;
  }
  return result;
}

extern "C" __attribute__((visibility("default"))) int sighold(int signal) noexcept {
  using Hold = int (*)(int);
  static const auto next = heap::next_of<Hold>("sighold");
  if (signal == SIGTRAP) {
    heap::stop_for_sigtrap();
  }
  return next == nullptr ? -1 : next(signal);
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

// The old masks of one word.
extern "C" __attribute__((visibility("default"))) int sigblock(int mask) noexcept {
  using Block = int (*)(int);
  static const auto next = heap::next_of<Block>("sigblock");
  if (heap::has_sigtrap(static_cast<unsigned int>(mask))) {
    heap::stop_for_sigtrap();
  }
  return next == nullptr ? -1 : next(mask);
}

extern "C" __attribute__((visibility("default"))) int sigsetmask(int mask) noexcept {
  using Block = int (*)(int);
  static const auto next = heap::next_of<Block>("sigsetmask");
  if (heap::has_sigtrap(static_cast<unsigned int>(mask))) {
    heap::stop_for_sigtrap();
  }
  return next == nullptr ? -1 : next(mask);
}

// The waits that take a mask for while they wait: a handler that runs then
// runs with SIGTRAP blocked. Cancellation points, so not noexcept, as the C
// library declares them.
extern "C" __attribute__((visibility("default"))) int sigsuspend(const sigset_t* mask) {
  using Suspend = int (*)(const sigset_t*);
  static const auto next = heap::next_of<Suspend>("sigsuspend");
  if (heap::holds_sigtrap(mask)) {
    heap::stop_for_sigtrap();
  }
  return next == nullptr ? -1 : next(mask);
}

extern "C" __attribute__((visibility("default"))) int ppoll(pollfd* files, nfds_t count,
                                                            const timespec* timeout,
                                                            const sigset_t* mask) {
  using Ppoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
  static const auto next = heap::next_of<Ppoll>("ppoll");
  if (heap::holds_sigtrap(mask)) {
    heap::stop_for_sigtrap();
  }
  return next == nullptr ? -1 : next(files, count, timeout, mask);
}

// ppoll() as a program built with _FORTIFY_SOURCE calls it.
// NOLINTNEXTLINE(bugprone-reserved-identifier): glibc's
extern "C" __attribute__((visibility("default"))) int __ppoll_chk(pollfd* files, nfds_t count,
                                                                  const timespec* timeout,
                                                                  const sigset_t* mask,
                                                                  std::size_t length) {
  using Ppoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*, std::size_t);
  static const auto next = heap::next_of<Ppoll>("__ppoll_chk");
  if (heap::holds_sigtrap(mask)) {
    heap::stop_for_sigtrap();
  }
  return next == nullptr ? -1 : next(files, count, timeout, mask, length);
}

extern "C" __attribute__((visibility("default"))) int pselect(int count, fd_set* reading,
                                                              fd_set* writing, fd_set* failing,
                                                              const timespec* timeout,
                                                              const sigset_t* mask) {
  using Pselect = int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
  static const auto next = heap::next_of<Pselect>("pselect");
  if (heap::holds_sigtrap(mask)) {
    heap::stop_for_sigtrap();
  }
  return next == nullptr ? -1 : next(count, reading, writing, failing, timeout, mask);
}

extern "C" __attribute__((visibility("default"))) int epoll_pwait(int file, epoll_event* events,
                                                                  int most, int timeout,
                                                                  const sigset_t* mask) {
  using Wait = int (*)(int, epoll_event*, int, int, const sigset_t*);
  static const auto next = heap::next_of<Wait>("epoll_pwait");
  if (heap::holds_sigtrap(mask)) {
    heap::stop_for_sigtrap();
  }
  return next == nullptr ? -1 : next(file, events, most, timeout, mask);
}

#if __GLIBC_PREREQ(2, 35)
extern "C" __attribute__((visibility("default"))) int epoll_pwait2(int file, epoll_event* events,
                                                                   int most,
                                                                   const timespec* timeout,
                                                                   const sigset_t* mask) {
  using Wait = int (*)(int, epoll_event*, int, const timespec*, const sigset_t*);
  static const auto next = heap::next_of<Wait>("epoll_pwait2");
  if (heap::holds_sigtrap(mask)) {
    heap::stop_for_sigtrap();
  }
  return next == nullptr ? -1 : next(file, events, most, timeout, mask);
}
#endif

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

// Any system call, by number: every argument goes on as it came, six words,
// as many as a system call takes and as the C library's own syscall() reads,
// those not passed from the caller's frame, which a sanitizer calls out of
// bounds.
extern "C" __attribute__((visibility("default"), no_sanitize("address", "undefined"))) long syscall(
    long number, ...) noexcept {
  const heap::Syscall next = heap::next_syscall();
  heap::Arguments arguments{};
  std::va_list rest;
  va_start(rest, number);
  for (long& argument : arguments) {
    // cppcheck-suppress useStlAlgorithm ; read in order, one at a time
    argument = va_arg(rest, long);
  }
  va_end(rest);
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return heap::raw_call(next, number, arguments);
}

// Any request: a process that traces, or is traced, stops at a trap. The
// request is an enum, as the C library declares it, which va_start() takes
// as the int it is passed as.
extern "C" __attribute__((visibility("default"))) long ptrace(enum __ptrace_request request,
                                                              ...) noexcept {
  using Ptrace = long (*)(enum __ptrace_request, ...);
  static const auto next = heap::next_of<Ptrace>("ptrace");
  std::va_list rest;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wvarargs"
  va_start(rest, request);
#pragma GCC diagnostic pop
  const pid_t process = va_arg(rest, pid_t);
  void* address = va_arg(rest, void*);
  void* data = va_arg(rest, void*);
  va_end(rest);
  heap::stop_line_steps(heap::calls_ptrace);
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(request, process, address, data);
}

// The threads the C library starts itself.
extern "C" __attribute__((visibility("default"))) int timer_create(clockid_t clock, sigevent* event,
                                                                   timer_t* timer) noexcept {
  using Create = int (*)(clockid_t, sigevent*, timer_t*);
  static const auto next = heap::next_of<Create>("timer_create");
  if (event != nullptr && event->sigev_notify == SIGEV_THREAD) {
    heap::stop_for_a_thread();
  }
  return next == nullptr ? -1 : next(clock, event, timer);
}

extern "C" __attribute__((visibility("default"))) int mq_notify(mqd_t queue,
                                                                const sigevent* event) noexcept {
  using Notify = int (*)(mqd_t, const sigevent*);
  static const auto next = heap::next_of<Notify>("mq_notify");
  if (event != nullptr && event->sigev_notify == SIGEV_THREAD) {
    heap::stop_for_a_thread();
  }
  return next == nullptr ? -1 : next(queue, event);
}

// Each request of asynchronous input or output is served by a thread.
extern "C" __attribute__((visibility("default"))) int aio_read(aiocb* request) noexcept {
  using Request = int (*)(aiocb*);
  static const auto next = heap::next_of<Request>("aio_read");
  heap::stop_for_a_thread();
  return next == nullptr ? -1 : next(request);
}

extern "C" __attribute__((visibility("default"))) int aio_read64(aiocb64* request) noexcept {
  using Request = int (*)(aiocb64*);
  static const auto next = heap::next_of<Request>("aio_read64");
  heap::stop_for_a_thread();
  return next == nullptr ? -1 : next(request);
}

extern "C" __attribute__((visibility("default"))) int aio_write(aiocb* request) noexcept {
  using Request = int (*)(aiocb*);
  static const auto next = heap::next_of<Request>("aio_write");
  heap::stop_for_a_thread();
  return next == nullptr ? -1 : next(request);
}

extern "C" __attribute__((visibility("default"))) int aio_write64(aiocb64* request) noexcept {
  using Request = int (*)(aiocb64*);
  static const auto next = heap::next_of<Request>("aio_write64");
  heap::stop_for_a_thread();
  return next == nullptr ? -1 : next(request);
}

extern "C" __attribute__((visibility("default"))) int aio_fsync(int operation,
                                                                aiocb* request) noexcept {
  using Request = int (*)(int, aiocb*);
  static const auto next = heap::next_of<Request>("aio_fsync");
  heap::stop_for_a_thread();
  return next == nullptr ? -1 : next(operation, request);
}

extern "C" __attribute__((visibility("default"))) int aio_fsync64(int operation,
                                                                  aiocb64* request) noexcept {
  using Request = int (*)(int, aiocb64*);
  static const auto next = heap::next_of<Request>("aio_fsync64");
  heap::stop_for_a_thread();
  return next == nullptr ? -1 : next(operation, request);
}

extern "C" __attribute__((visibility("default"))) int lio_listio(int mode, aiocb* const requests[],
                                                                 int count,
                                                                 sigevent* event) noexcept {
  using List = int (*)(int, aiocb* const[], int, sigevent*);
  static const auto next = heap::next_of<List>("lio_listio");
  heap::stop_for_a_thread();
  return next == nullptr ? -1 : next(mode, requests, count, event);
}

extern "C" __attribute__((visibility("default"))) int lio_listio64(int mode,
                                                                   aiocb64* const requests[],
                                                                   int count,
                                                                   sigevent* event) noexcept {
  using List = int (*)(int, aiocb64* const[], int, sigevent*);
  static const auto next = heap::next_of<List>("lio_listio64");
  heap::stop_for_a_thread();
  return next == nullptr ? -1 : next(mode, requests, count, event);
}

extern "C" __attribute__((visibility("default"))) int getaddrinfo_a(int mode, gaicb* requests[],
                                                                    int count, sigevent* event) {
  using Lookup = int (*)(int, gaicb*[], int, sigevent*);
  static const auto next = heap::next_of<Lookup>("getaddrinfo_a");
  heap::stop_for_a_thread();
  return next == nullptr ? EAI_SYSTEM : next(mode, requests, count, event);
}

// NOLINTEND(readability-inconsistent-declaration-parameter-name)
