// address_space_limit KB PROGRAM [ARG...]: runs PROGRAM with its address space
// limited to KB kilobytes, as `ulimit -v KB` in a shell would. The limit is set
// here rather than in the test so that the test itself is not under it.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int fail(int status, const char* what, const char* why) {
  static_cast<void>(std::fprintf(stderr, "address_space_limit: %s%s\n", what, why));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    return fail(2, "usage: address_space_limit KB PROGRAM [ARG...]", "");
  }
  char* end = nullptr;
  const unsigned long long kilobytes = std::strtoull(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0') {
    return fail(2, "not a number of kilobytes: ", argv[1]);
  }
  const rlimit limit{kilobytes * 1024, kilobytes * 1024};
  if (setrlimit(RLIMIT_AS, &limit) != 0) {
    return fail(2, "cannot set the limit: ", std::strerror(errno));
  }
  execv(argv[2], argv + 2);
  // 127, as a shell says when it cannot run a program.
  return fail(127, "cannot run the program: ", std::strerror(errno));
}
