// A program of the kind a learner writes next, for the tests of the heap on
// it: threads, fork(), a read before a block's start, realloc() of a block. Its one argument says
// what it does; it writes nothing of its own unless something went wrong.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int thread_count = 4;
constexpr int rounds = 20000;

// Small blocks of either form, made and released as fast as they come.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): either order makes the same load
void make_and_release(int seed, int count, const std::atomic<bool>& stop) {
  for (int i = 0; i < count && !stop; ++i) {
    auto* bytes = new char[static_cast<std::size_t>(1 + (seed + i) % 48)];
    auto* number = new int(i);
    bytes[0] = static_cast<char>(*number);
    delete[] bytes;
    delete number;
  }
}

// Every thread waits until all have started, so that they do run at once.
void threads(int count, const std::atomic<bool>& stop) {
  std::atomic<int> started{0};
  std::vector<std::thread> running;
  running.reserve(thread_count);
  for (int t = 0; t < thread_count; ++t) {
    running.emplace_back([t, count, &started, &stop] {
      ++started;
      while (started < thread_count) {
      }
      make_and_release(t, count, stop);
    });
  }
  for (std::thread& thread : running) {
    thread.join();
  }
}

// exit() while the threads still allocate: the heap's report waits for none.
[[noreturn]] void exit_while_threads_run() {
  static std::atomic<bool> never{false};
  for (int t = 0; t < thread_count; ++t) {
    std::thread([t] { make_and_release(t, rounds * rounds, never); }).detach();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::exit(0);
}

void read_after_release_in_a_child() {
  auto* number = new int(6);
  delete number;
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete): the fault is the point
  static_cast<void>(*static_cast<volatile int*>(number));
}

int status_of(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Children forked while threads allocate get the heap whole and its lock
// free: each allocates and exits, and the last one's fault is named as its.
int fork_while_threads_run() {
  std::atomic<bool> stop{false};
  std::thread others([&stop] { threads(rounds * rounds, stop); });
  constexpr int children = 10;
  int wrong = 0;
  for (int c = 0; c <= children; ++c) {
    const pid_t child = fork();
    if (child == 0) {
      alarm(10);  // a child stuck on the lock ends on SIGALRM
      if (c == children) {
        read_after_release_in_a_child();
      }
      make_and_release(c, 100, stop);
      // Not exit(): the parent's threads are not the child's to wait for.
      _exit(0);
    }
    const int expected = c == children ? 128 + SIGABRT : 0;
    const int status = status_of(child);
    if (status != expected) {
      static_cast<void>(std::fprintf(stderr, "heap_program: child %d ended with %d\n", c, status));
      ++wrong;
    }
  }
  stop = true;
  others.join();
  return wrong == 0 ? 0 : 1;
}

// The C library's realloc() and reallocarray() are given a block of new[].
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// NOLINTBEGIN(clang-analyzer-unix.MismatchedDeallocator): the fault is the point
void realloc_a_block_from_new_array() {
  auto* bytes = new char[8];
  std::free(std::realloc(bytes, 64));
}

void reallocarray_a_block_from_new_array() {
  auto* bytes = new char[8];
  std::free(reallocarray(bytes, 4, 16));
  // cppcheck-suppress memleak ; the heap has stopped the run by now
}
// NOLINTEND(clang-analyzer-unix.MismatchedDeallocator)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void read_before_the_start() {
  const std::vector<char> bytes(16);
  static_cast<void>(*static_cast<const volatile char*>(bytes.data() - 1));
}

}  // namespace

int main(int argc, char** argv) {
  const char* what = argc == 2 ? argv[1] : "";
  const std::atomic<bool> never{false};
  if (std::strcmp(what, "threads") == 0) {
    threads(rounds, never);
  } else if (std::strcmp(what, "exit-while-threads-run") == 0) {
    exit_while_threads_run();
  } else if (std::strcmp(what, "fork-while-threads-run") == 0) {
    return fork_while_threads_run();
  } else if (std::strcmp(what, "read-before-the-start") == 0) {
    read_before_the_start();
  } else if (std::strcmp(what, "realloc") == 0) {
    realloc_a_block_from_new_array();
  } else if (std::strcmp(what, "reallocarray") == 0) {
    reallocarray_a_block_from_new_array();
  } else if (std::strcmp(what, "allocate") == 0) {
    make_and_release(0, 3, never);
  } else {
    static_cast<void>(std::fprintf(stderr, "heap_program: unknown: %s\n", what));
    return 2;
  }
  return 0;
}
