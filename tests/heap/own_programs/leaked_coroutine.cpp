// A program of a learner's own with a C++20 coroutine: a generator that
// counts, whose frame the program never destroys. It has no threads and
// nothing it does depends on an address, so every run on the tracing heap
// writes the same bytes.
#include <coroutine>
#include <cstdio>
#include <exception>

struct Counter {
  struct promise_type {
    int value = 0;
    Counter get_return_object() {
      return Counter{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    std::suspend_always yield_value(int next) noexcept {
      value = next;
      return {};
    }
    void return_void() noexcept {}
    void unhandled_exception() { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

Counter count_to(int last) {
  for (int i = 1; i <= last; ++i) {
    co_yield i;
  }
}

int main() {
  Counter wheels = count_to(6);
  int sum = 0;
  for (wheels.handle.resume(); !wheels.handle.done(); wheels.handle.resume()) {
    sum += wheels.handle.promise().value;
  }
  std::printf("%d\n", sum);  // line: sum-printed
  wheels.handle = nullptr;   // the frame is never destroyed // line: frame-forgotten
  std::puts("the counter is forgotten");
}
