// CHECKING_ALLOCATOR_UNDER_SANITIZER is defined where the heap is built with
// AddressSanitizer, whose runtime brings its own malloc() and free() and keeps
// its own watch on mappings: there the heap leaves them to it. gcc says so by
// a macro of its own, clang by a feature.
#ifndef CHECKING_ALLOCATOR_UNDER_SANITIZER_HPP
#define CHECKING_ALLOCATOR_UNDER_SANITIZER_HPP

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHECKING_ALLOCATOR_UNDER_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CHECKING_ALLOCATOR_UNDER_SANITIZER
#endif

#endif
