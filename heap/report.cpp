#include "report.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "code_location.hpp"

namespace checking_allocator {

namespace {

Listener listening = nullptr;
bool stopping = false;

}  // namespace

void say(const char* line) noexcept {
  // write(2) rather than a stream: a stream could allocate, and the line must
  // be out before the program writes its next one.
  static_cast<void>(write(STDERR_FILENO, line, std::strlen(line)));
  if (listening != nullptr) {
    listening(line, stopping);
  }
}

void listen(Listener listener) noexcept { listening = listener; }

void stop(const char* fault, const void* faulting) noexcept {
  stopping = true;
  say("heap: ");
  say(fault);
  say(code_location(faulting));
  say("\n");
  std::abort();
}

}  // namespace checking_allocator
