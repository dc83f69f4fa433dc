// What the program prints, for the drawing of the run: the C library's
// functions that write to a stream are interposed here, as the heap's free()
// is, and std::cout and std::cerr write through them. Each passes its bytes
// on to the C library's own function first, then tells the drawing what went
// to standard output or standard error, in the order it was written.
#include <dlfcn.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "drawing.hpp"

namespace {

namespace heap = checking_allocator;

// The next definition of `name` after this one: the C library's.
template <typename Function>
Function next(Function& cached, const char* name) noexcept {
  if (cached == nullptr) {
    cached = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  }
  return cached;
}

void tell(const std::FILE* stream, const void* text, std::size_t size) noexcept {
  if (stream == stdout) {
    heap::drawing_printed(heap::Stream::Out, static_cast<const char*>(text), size);
  } else if (stream == stderr) {
    heap::drawing_printed(heap::Stream::Err, static_cast<const char*>(text), size);
  }
}

void tell_char(const std::FILE* stream, int written) noexcept {
  if (written != EOF) {
    const char c = static_cast<char>(written);
    tell(stream, &c, 1);
  }
}

// What printf() and its kin wrote, formatted once more into a buffer of our own.
void tell_formatted(const std::FILE* stream, int written, const char* format,
                    va_list values) noexcept {
  if (written <= 0 || (stream != stdout && stream != stderr)) {
    return;
  }
  static std::array<char, 4096> text{};
  const int size = std::vsnprintf(text.data(), text.size(), format, values);
  if (size > 0) {
    tell(stream, text.data(), std::strlen(text.data()));
  }
}

using Fwrite = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
using Fputs = int (*)(const char*, std::FILE*);
using Puts = int (*)(const char*);
using Fputc = int (*)(int, std::FILE*);
using Putchar = int (*)(int);
using Vfprintf = int (*)(std::FILE*, const char*, va_list);

Fwrite real_fwrite = nullptr;
Fputs real_fputs = nullptr;
Puts real_puts = nullptr;
Fputc real_fputc = nullptr;
Fputc real_putc = nullptr;
Putchar real_putchar = nullptr;
Vfprintf real_vfprintf = nullptr;

}  // namespace

// Seen by the program even where the heap's own functions are hidden in its
// shared library, as free() is.
#pragma GCC visibility push(default)
extern "C" {

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
std::size_t fwrite(const void* __restrict text, std::size_t size, std::size_t count,
                   std::FILE* __restrict stream) {
  const std::size_t written = next(real_fwrite, "fwrite")(text, size, count, stream);
  tell(stream, text, written * size);
  return written;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
int fputs(const char* __restrict text, std::FILE* __restrict stream) {
  const int written = next(real_fputs, "fputs")(text, stream);
  if (written != EOF) {
    tell(stream, text, std::strlen(text));
  }
  return written;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
int puts(const char* text) {
  const int written = next(real_puts, "puts")(text);
  if (written != EOF) {
    tell(stdout, text, std::strlen(text));
    tell(stdout, "\n", 1);
  }
  return written;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
int fputc(int c, std::FILE* stream) {
  const int written = next(real_fputc, "fputc")(c, stream);
  tell_char(stream, written);
  return written;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
int putc(int c, std::FILE* stream) {
  const int written = next(real_putc, "putc")(c, stream);
  tell_char(stream, written);
  return written;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
int putchar(int c) {
  const int written = next(real_putchar, "putchar")(c);
  tell_char(stdout, written);
  return written;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
int vfprintf(std::FILE* __restrict stream, const char* __restrict format, va_list values) {
  va_list again;
  va_copy(again, values);
  const int written = next(real_vfprintf, "vfprintf")(stream, format, values);
  tell_formatted(stream, written, format, again);
  va_end(again);
  return written;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
int vprintf(const char* __restrict format, va_list values) {
  return vfprintf(stdout, format, values);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
int fprintf(std::FILE* __restrict stream, const char* __restrict format, ...) {
  va_list values;
  va_start(values, format);
  const int written = vfprintf(stream, format, values);
  va_end(values);
  return written;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
int printf(const char* __restrict format, ...) {
  va_list values;
  va_start(values, format);
  const int written = vfprintf(stdout, format, values);
  va_end(values);
  return written;
}

}  // extern "C"
#pragma GCC visibility pop
