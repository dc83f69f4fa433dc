// An allocator of its own, loaded after the heap: it hands out memory from
// one region and never reuses it, and says when the block of 12345 bytes that
// malloc_and_free.cpp makes comes back to its free(). The C library's free()
// would end the program at that block, which it never handed out.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t region_size = std::size_t{64} << 20;
constexpr std::size_t header = 16;  // holds each block's size
unsigned char* region = nullptr;
std::size_t used = 0;

void* take(std::size_t size, std::size_t alignment) {
  if (region == nullptr) {
    void* mapped =
        mmap(nullptr, region_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      return nullptr;
    }
    region = static_cast<unsigned char*>(mapped);
  }
  std::size_t start = (used + header + alignment - 1) / alignment * alignment;
  if (start + size > region_size) {
    return nullptr;
  }
  std::memcpy(region + start - sizeof size, &size, sizeof size);
  used = start + size;
  return region + start;
}

std::size_t size_of(const void* block) {
  std::size_t size = 0;
  std::memcpy(&size, static_cast<const unsigned char*>(block) - sizeof size, sizeof size);
  return size;
}

bool in_region(const void* block) {
  const auto* byte = static_cast<const unsigned char*>(block);
  return region != nullptr && byte >= region && byte < region + region_size;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return take(size, 16); }

void* calloc(std::size_t count, std::size_t size) { return take(count * size, 16); }

void* realloc(void* block, std::size_t size) {
  void* moved = take(size, 16);
  if (moved != nullptr && block != nullptr && in_region(block)) {
    const std::size_t old_size = size_of(block);
    std::memcpy(moved, block, old_size < size ? old_size : size);
  }
  return moved;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return take(size, alignment); }

void* memalign(std::size_t alignment, std::size_t size) { return take(size, alignment); }

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  *block = take(size, alignment);
  return *block == nullptr ? 12 : 0;
}

void free(void* block) {
  if (in_region(block) && size_of(block) == 12345) {
    const char line[] = "arena: the block of 12345 bytes came back\n";
    static_cast<void>(write(STDERR_FILENO, line, sizeof line - 1));
  }
}
}
