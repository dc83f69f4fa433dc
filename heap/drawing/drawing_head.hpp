// The head of the drawing's page, which every drawn run starts with: its
// styles, its viewer and the layout library, made from heap/drawing/.
#ifndef CHECKING_ALLOCATOR_DRAWING_HEAD_HPP
#define CHECKING_ALLOCATOR_DRAWING_HEAD_HPP

#include <cstddef>

namespace checking_allocator {

extern const char* const drawing_head;
extern const std::size_t drawing_head_size;

}  // namespace checking_allocator

#endif
