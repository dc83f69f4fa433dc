// The exception objects alive. The C++ runtime makes them with malloc, which
// the traced heap does not read, so that a block that only a thrown or caught
// exception holds, such as its message, would look unreachable; the heap sees
// them made and freed, and reads them as roots.
#ifndef CHECKING_ALLOCATOR_EXCEPTIONS_HPP
#define CHECKING_ALLOCATOR_EXCEPTIONS_HPP

#include <cstddef>

namespace checking_allocator {

struct ExceptionObject {
  const unsigned char* start;
  std::size_t size;
};

// The exceptions alive, or null where more are alive than the heap can keep.
const ExceptionObject* exceptions_alive(std::size_t& count) noexcept;

}  // namespace checking_allocator

#endif
