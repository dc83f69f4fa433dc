// Small correct programs that take SIGTRAP, or the stack a signal handler
// runs on, or start a thread through the C library, each in one way, named by
// its argument: on the traced heap, each must print what it prints without
// it, and end as it ends without it. Each runs some lines of its own after
// that, for the heap to step through were its traps still in.
#include <aio.h>
#include <fcntl.h>
#include <mqueue.h>
#include <netdb.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <threads.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "program_cases.hpp"

// Declared by the C library's header only for older standards.
extern "C" sighandler_t bsd_signal(int signal, sighandler_t handler) noexcept;

namespace cases {

// Lines of the program's own, which the heap steps through while it may.
[[gnu::noinline]] int some_lines() {
  volatile int sum = 0;
  for (int i = 0; i < 100; ++i) {
    sum = sum + i;
  }
  delete new int(sum);
  return sum;
}

volatile std::sig_atomic_t handled = 0;

void on_signal(int /*signal*/) { handled = handled + 1; }

void say_what_handled_it() {
  static_cast<void>(std::printf("the program's handler ran %d times\n", static_cast<int>(handled)));
}

void say_what_was_there(sighandler_t before) {
  static_cast<void>(
      std::printf("SIGTRAP was %s before\n", before == SIG_DFL ? "left as by default" : "handled"));
}

// The old calls that set a signal's disposition, each with SIGTRAP: the
// program's handler takes the trap it raises.
// NOLINTBEGIN(clang-diagnostic-deprecated-declarations): the old calls are the point
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void handled_by(sighandler_t (*set)(int, sighandler_t)) {
  say_what_was_there(set(SIGTRAP, on_signal));
  static_cast<void>(raise(SIGTRAP));
  some_lines();
  say_what_handled_it();
}

void sigset_handles_sigtrap() { handled_by(sigset); }
void sysv_signal_handles_sigtrap() { handled_by(sysv_signal); }
void bsd_signal_handles_sigtrap() { handled_by(bsd_signal); }

// Blocked twice over, said once.
void sighold_blocks_sigtrap() {
  for (int i = 0; i < 2; ++i) {
    static_cast<void>(sighold(SIGTRAP));
    some_lines();
    static_cast<void>(sigrelse(SIGTRAP));
  }
  static_cast<void>(std::puts("SIGTRAP was held, twice"));
}

void sigignore_ignores_sigtrap() {
  static_cast<void>(sigignore(SIGTRAP));
  some_lines();
  static_cast<void>(std::puts("SIGTRAP was ignored"));
}

void sigblock_blocks_sigtrap() {
  const int before = sigblock(1 << (SIGTRAP - 1));
  some_lines();
  static_cast<void>(sigsetmask(before));
  static_cast<void>(std::puts("SIGTRAP was blocked"));
}
#pragma GCC diagnostic pop
// NOLINTEND(clang-diagnostic-deprecated-declarations)

// The kernel's struct sigaction, as rt_sigaction takes it.
// Copied whole, as the kernel gives it, but for the handler.
struct KernelAction {
  void* handler;
  // cppcheck-suppress unusedStructMember
  unsigned long flags;
  // cppcheck-suppress unusedStructMember
  void* restorer;
  unsigned long mask;
};

// A handler installed by the system call itself, with the C library's own
// way back from a handler, which its sigaction() gives SIGUSR1.
void a_system_call_handles_sigtrap() {
  static_cast<void>(std::signal(SIGUSR1, on_signal));
  KernelAction usr1{};
  static_cast<void>(syscall(SYS_rt_sigaction, SIGUSR1, nullptr, &usr1, sizeof usr1.mask));
  KernelAction action = usr1;
  action.handler = reinterpret_cast<void*>(on_signal);
  KernelAction before{};
  static_cast<void>(syscall(SYS_rt_sigaction, SIGTRAP, &action, &before, sizeof action.mask));
  static_cast<void>(std::printf("SIGTRAP was %s before\n",
                                before.handler == nullptr ? "left as by default" : "handled"));
  static_cast<void>(raise(SIGTRAP));
  some_lines();
  say_what_handled_it();
}

void a_system_call_blocks_sigtrap() {
  const unsigned long trap = 1UL << (SIGTRAP - 1);
  static_cast<void>(syscall(SYS_rt_sigprocmask, SIG_BLOCK, &trap, nullptr, sizeof trap));
  some_lines();
  static_cast<void>(syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &trap, nullptr, sizeof trap));
  static_cast<void>(std::puts("SIGTRAP was blocked"));
}

// A SIGUSR1 waits, blocked, for a call that waits with a mask that lets it
// in and blocks SIGTRAP: its handler, lines of the program's own, runs then.
void on_usr1(int /*signal*/) {
  some_lines();
  handled = handled + 1;
}

sigset_t a_pending_usr1() {
  static_cast<void>(std::signal(SIGUSR1, on_usr1));
  sigset_t usr1{};
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  static_cast<void>(sigprocmask(SIG_BLOCK, &usr1, nullptr));
  static_cast<void>(raise(SIGUSR1));
  sigset_t waiting{};
  sigemptyset(&waiting);
  sigaddset(&waiting, SIGTRAP);
  return waiting;
}

void sigsuspend_blocks_sigtrap() {
  const sigset_t mask = a_pending_usr1();
  static_cast<void>(sigsuspend(&mask));
  say_what_handled_it();
}

void ppoll_blocks_sigtrap() {
  const sigset_t mask = a_pending_usr1();
  const timespec a_while{1, 0};
  static_cast<void>(ppoll(nullptr, 0, &a_while, &mask));
  say_what_handled_it();
}

void pselect_blocks_sigtrap() {
  const sigset_t mask = a_pending_usr1();
  const timespec a_while{1, 0};
  static_cast<void>(pselect(0, nullptr, nullptr, nullptr, &a_while, &mask));
  say_what_handled_it();
}

void epoll_pwait_blocks_sigtrap() {
  const sigset_t mask = a_pending_usr1();
  const int poll = epoll_create1(EPOLL_CLOEXEC);
  std::array<epoll_event, 1> events{};
  static_cast<void>(epoll_pwait(poll, events.data(), 1, 1000, &mask));
  static_cast<void>(close(poll));
  say_what_handled_it();
}

// A child that its parent traces, as a program that guards against a
// debugger does: it runs its lines to its end, and the parent says so.
void a_child_traces_itself() {
  static_cast<void>(std::fflush(stdout));
  const pid_t child = fork();
  if (child == 0) {
    const long traced = ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    some_lines();
    static_cast<void>(std::printf("the child asked to be traced: %ld\n", traced));
    std::exit(0);
  }
  int status = 0;
  static_cast<void>(waitpid(child, &status, 0));
  if (WIFSTOPPED(status)) {
    static_cast<void>(std::printf("the child stopped at signal %d\n", WSTOPSIG(status)));
    static_cast<void>(kill(child, SIGKILL));
    static_cast<void>(waitpid(child, &status, 0));
    return;
  }
  static_cast<void>(std::printf("the child ended with %d\n", WEXITSTATUS(status)));
}

// The threads the C library starts itself: each notifies the main thread,
// which waits for it.
sem_t notified;

void on_notice(sigval /*value*/) {
  some_lines();
  static_cast<void>(sem_post(&notified));
}

void a_timer_starts_a_thread() {
  static_cast<void>(sem_init(&notified, 0, 0));
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD;
  event.sigev_notify_function = on_notice;
  timer_t timer{};
  static_cast<void>(timer_create(CLOCK_MONOTONIC, &event, &timer));
  itimerspec soon{};
  soon.it_value.tv_nsec = 1000000;
  static_cast<void>(timer_settime(timer, 0, &soon, nullptr));
  static_cast<void>(sem_wait(&notified));
  static_cast<void>(timer_delete(timer));
  some_lines();
  static_cast<void>(std::puts("the timer's thread ran"));
}

void a_message_queue_starts_a_thread() {
  static_cast<void>(sem_init(&notified, 0, 0));
  std::array<char, 64> name{};
  static_cast<void>(
      std::snprintf(name.data(), name.size(), "/signals_program_%ld", static_cast<long>(getpid())));
  mq_attr attributes{};
  attributes.mq_maxmsg = 1;
  attributes.mq_msgsize = 8;
  const mqd_t queue = mq_open(name.data(), O_CREAT | O_RDWR | O_CLOEXEC, 0600, &attributes);
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD;
  event.sigev_notify_function = on_notice;
  static_cast<void>(mq_notify(queue, &event));
  static_cast<void>(mq_send(queue, "wheel", 5, 0));
  static_cast<void>(sem_wait(&notified));
  std::array<char, 8> message{};
  const ssize_t got = mq_receive(queue, message.data(), message.size(), nullptr);
  static_cast<void>(mq_close(queue));
  static_cast<void>(mq_unlink(name.data()));
  some_lines();
  static_cast<void>(std::printf("the queue's thread ran, and %zd bytes came\n", got));
}

// The first bytes of the program's own file.
int open_this_program() { return open("/proc/self/exe", O_RDONLY | O_CLOEXEC); }

void print_read(const std::array<char, 4>& bytes, ssize_t got) {
  static_cast<void>(std::printf("read %zd bytes: %.3s\n", got, bytes.data() + 1));
}

void aio_read_starts_a_thread() {
  std::array<char, 4> bytes{};
  aiocb request{};
  request.aio_fildes = open_this_program();
  request.aio_buf = bytes.data();
  request.aio_nbytes = bytes.size();
  static_cast<void>(aio_read(&request));
  const std::array<const aiocb*, 1> waiting{&request};
  while (aio_error(&request) == EINPROGRESS) {
    static_cast<void>(aio_suspend(waiting.data(), 1, nullptr));
  }
  const ssize_t got = aio_return(&request);
  static_cast<void>(close(request.aio_fildes));
  some_lines();
  print_read(bytes, got);
}

void aio_write_starts_a_thread() {
  std::array<char, 4> bytes{'c', 'a', 'r', '\n'};
  aiocb request{};
  request.aio_fildes = open("/dev/null", O_WRONLY | O_CLOEXEC);
  request.aio_buf = bytes.data();
  request.aio_nbytes = bytes.size();
  static_cast<void>(aio_write(&request));
  const std::array<const aiocb*, 1> waiting{&request};
  while (aio_error(&request) == EINPROGRESS) {
    static_cast<void>(aio_suspend(waiting.data(), 1, nullptr));
  }
  const ssize_t written = aio_return(&request);
  static_cast<void>(close(request.aio_fildes));
  some_lines();
  static_cast<void>(std::printf("wrote %zd bytes\n", written));
}

void lio_listio_starts_a_thread() {
  std::array<char, 4> bytes{};
  aiocb request{};
  request.aio_fildes = open_this_program();
  request.aio_buf = bytes.data();
  request.aio_nbytes = bytes.size();
  request.aio_lio_opcode = LIO_READ;
  const std::array<aiocb*, 1> list{&request};
  static_cast<void>(lio_listio(LIO_WAIT, list.data(), 1, nullptr));
  const ssize_t got = aio_return(&request);
  static_cast<void>(close(request.aio_fildes));
  some_lines();
  print_read(bytes, got);
}

void getaddrinfo_a_starts_a_thread() {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  gaicb request{};
  request.ar_name = "127.0.0.1";
  request.ar_request = &hints;
  std::array<gaicb*, 1> list{&request};
  const int error = getaddrinfo_a(GAI_WAIT, list.data(), 1, nullptr);
  const bool inet =
      error == 0 && request.ar_result != nullptr && request.ar_result->ai_family == AF_INET;
  if (request.ar_result != nullptr) {
    freeaddrinfo(request.ar_result);
  }
  some_lines();
  static_cast<void>(std::printf("127.0.0.1 is %san IPv4 address\n", inet ? "" : "not "));
}

int a_c11_thread_of_its_own(void* /*argument*/) { return some_lines() == 4950 ? 7 : 0; }

void a_c11_thread() {
  thrd_t thread{};
  int result = 0;
  if (thrd_create(&thread, a_c11_thread_of_its_own, nullptr) == thrd_success &&
      thrd_join(thread, &result) == thrd_success) {
    static_cast<void>(std::printf("the C11 thread returned %d\n", result));
  }
  some_lines();
}

// An alternate stack of SIGSTKSZ bytes from new, for a SIGSEGV handler that
// never runs, as a crash reporter sets one up; filled with a pattern, which
// the program checks after lines of its own.
void a_small_alternate_stack() {
  const std::size_t size = SIGSTKSZ;
  char* memory = new char[size];
  std::fill(memory, memory + size, '\x5a');
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  stack_t before{};
  static_cast<void>(sigaltstack(&stack, &before));
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_ONSTACK;
  static_cast<void>(sigaction(SIGSEGV, &action, nullptr));
  for (int i = 0; i < 5; ++i) {
    some_lines();
  }
  // Counted by the library, whose lines are not stepped: a lambda of the
  // program's own would take a step for each byte.
  const bool untouched =
      std::count(memory, memory + size, '\x5a') == static_cast<std::ptrdiff_t>(size);
  static_cast<void>(sigaltstack(&before, nullptr));
  delete[] memory;
  static_cast<void>(
      std::printf("the alternate stack was %s\n", untouched ? "left as it was" : "written"));
}

// Run again as it is, with the system placing every mapping where it would
// without randomizing addresses, as `setarch -R` runs a program: then a stack
// of the program's own making lies within a gigabyte of the main stack.
bool without_randomizing(char** argv) {
  const int now = personality(0xffffffff);
  if (now == -1 || (now & ADDR_NO_RANDOMIZE) != 0) {
    return now != -1;
  }
  static_cast<void>(personality(static_cast<unsigned long>(now) | ADDR_NO_RANDOMIZE));
  execv("/proc/self/exe", argv);
  return false;
}

char** arguments = nullptr;

constexpr std::size_t stack_size = std::size_t{64} * 1024;

void* a_stack_of_its_own() {
  return mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

// The handler's lines run on the alternate stack, a block of them calling the
// heap there.
void on_usr1_on_its_stack(int /*signal*/) {
  some_lines();
  handled = handled + 1;
}

void a_handler_on_its_stack_without_randomizing() {
  if (!without_randomizing(arguments)) {
    return;
  }
  void* memory = a_stack_of_its_own();
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = stack_size;
  static_cast<void>(sigaltstack(&stack, nullptr));
  struct sigaction action {};
  action.sa_handler = on_usr1_on_its_stack;
  action.sa_flags = SA_ONSTACK;
  static_cast<void>(sigaction(SIGUSR1, &action, nullptr));
  static_cast<void>(raise(SIGUSR1));
  some_lines();
  say_what_handled_it();
}

ucontext_t main_context;
ucontext_t coroutine;

void on_the_coroutine() {
  some_lines();
  static_cast<void>(std::puts("the coroutine ran"));
}

void a_coroutine_without_randomizing() {
  if (!without_randomizing(arguments)) {
    return;
  }
  static_cast<void>(getcontext(&coroutine));
  coroutine.uc_stack.ss_sp = a_stack_of_its_own();
  coroutine.uc_stack.ss_size = stack_size;
  coroutine.uc_link = &main_context;
  makecontext(&coroutine, on_the_coroutine, 0);
  static_cast<void>(swapcontext(&main_context, &coroutine));
  some_lines();
  static_cast<void>(std::puts("back on the main stack"));
}

// The program's own int3, at the start of a line the heap would step: it
// ends the program with SIGTRAP, as it would without the heap, and the heap
// takes no step of its own there.
void its_own_int3() {
  std::printf("before its own trap\n");
  static_cast<void>(std::fflush(stdout));
  asm volatile("int3");  // NOLINT(hicpp-no-assembler): the program's own breakpoint
  std::printf("never here\n");
}

const std::array<Case, 24> all{{
    {"sigset-handles-sigtrap", sigset_handles_sigtrap},
    {"sysv-signal-handles-sigtrap", sysv_signal_handles_sigtrap},
    {"bsd-signal-handles-sigtrap", bsd_signal_handles_sigtrap},
    {"sighold-blocks-sigtrap", sighold_blocks_sigtrap},
    {"sigignore-ignores-sigtrap", sigignore_ignores_sigtrap},
    {"sigblock-blocks-sigtrap", sigblock_blocks_sigtrap},
    {"a-system-call-handles-sigtrap", a_system_call_handles_sigtrap},
    {"a-system-call-blocks-sigtrap", a_system_call_blocks_sigtrap},
    {"sigsuspend-blocks-sigtrap", sigsuspend_blocks_sigtrap},
    {"ppoll-blocks-sigtrap", ppoll_blocks_sigtrap},
    {"pselect-blocks-sigtrap", pselect_blocks_sigtrap},
    {"epoll-pwait-blocks-sigtrap", epoll_pwait_blocks_sigtrap},
    {"a-child-traces-itself", a_child_traces_itself},
    {"a-timer-starts-a-thread", a_timer_starts_a_thread},
    {"a-message-queue-starts-a-thread", a_message_queue_starts_a_thread},
    {"aio-read-starts-a-thread", aio_read_starts_a_thread},
    {"aio-write-starts-a-thread", aio_write_starts_a_thread},
    {"lio-listio-starts-a-thread", lio_listio_starts_a_thread},
    {"getaddrinfo-a-starts-a-thread", getaddrinfo_a_starts_a_thread},
    {"a-c11-thread", a_c11_thread},
    {"a-small-alternate-stack", a_small_alternate_stack},
    {"its-own-int3", its_own_int3},
    {"a-handler-on-its-stack-without-randomizing", a_handler_on_its_stack_without_randomizing},
    {"a-coroutine-without-randomizing", a_coroutine_without_randomizing},
}};

}  // namespace cases

int main(int argc, char** argv) {
  cases::arguments = argv;
  return cases::run_the_named_case(cases::all, argc, argv);
}
