// Growing arrays for the heap's own working records, in memory mapped straight
// from the system: not from the heap they describe, and not in static storage,
// which the traced heap reads for pointers to blocks.
#ifndef CHECKING_ALLOCATOR_MAPPED_HPP
#define CHECKING_ALLOCATOR_MAPPED_HPP

#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "system_memory.hpp"

namespace checking_allocator {

template <typename T>
class Mapped {
  static_assert(std::is_trivially_copyable<T>::value, "copied with memcpy");

public:
  T* data() noexcept { return items_; }
  std::size_t size() const noexcept { return size_; }
  T& operator[](std::size_t i) noexcept { return items_[i]; }
  std::size_t capacity() const noexcept { return capacity_; }
  void clear() noexcept { size_ = 0; }
  void pop() noexcept { --size_; }

  // Room for `count` items, zeroed where new; false where the system has no
  // more memory.
  bool reserve(std::size_t count) noexcept {
    if (count <= capacity_) {
      return true;
    }
    std::size_t grown = capacity_ == 0 ? first_capacity : capacity_;
    while (grown < count) {
      grown *= 2;
    }
    void* memory = system_mmap(nullptr, grown * sizeof(T), PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      return false;
    }
    if (items_ != nullptr) {
      std::memcpy(memory, items_, capacity_ * sizeof(T));
      system_munmap(items_, capacity_ * sizeof(T));
    }
    items_ = static_cast<T*>(memory);
    capacity_ = grown;
    return true;
  }

  bool push(const T& item) noexcept {
    if (!reserve(size_ + 1)) {
      return false;
    }
    items_[size_++] = item;
    return true;
  }

  // `count` items at the end, as text is added to a buffer.
  bool append(const T* items, std::size_t count) noexcept {
    // Nothing to add may come with no memory yet, which memcpy may not be given.
    if (count == 0) {
      return true;
    }
    if (!reserve(size_ + count)) {
      return false;
    }
    std::memcpy(static_cast<void*>(items_ + size_), items, count * sizeof(T));
    size_ += count;
    return true;
  }

  // Gives the memory back to the system.
  void release() noexcept {
    if (items_ != nullptr) {
      system_munmap(items_, capacity_ * sizeof(T));
    }
    items_ = nullptr;
    size_ = capacity_ = 0;
  }

  // Two records that take turns, as the last look's and the next one's.
  void swap(Mapped& other) noexcept {
    std::swap(items_, other.items_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

private:
  // A page's worth to begin with, or one item where that is more.
  static constexpr std::size_t first_capacity = sizeof(T) < 4096 ? 4096 / sizeof(T) : 1;

  T* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace checking_allocator

#endif
