// Where the program keeps what it can still reach without the heap: the stack
// from the frame that called the heap outward, with the registers those frames
// hold; the static storage of the program and of every library it loaded; its
// thread-local storage; the exception objects alive; and the memory the
// program mapped for itself (mappings.hpp). The heap's own frames hold every
// block it is handling, and do not count.
#ifndef CHECKING_ALLOCATOR_ROOTS_HPP
#define CHECKING_ALLOCATOR_ROOTS_HPP

#include <cstddef>
#include <cstdint>

#include "holders.hpp"
#include "system/mapped.hpp"

namespace checking_allocator {

// At a line step, whether the program may still use a root's words
// (dead_words.hpp): for sure, perhaps, or no longer. The search reads them in
// that order (reach_at_a_line() in reach.hpp).
enum class Use : unsigned char { Sure, Perhaps, No };

struct Root {
  const unsigned char* start;
  std::size_t size;
  Holder holder;
  const void* function;  // for Holder::Stack: an instruction of the frame's function
  bool registers;        // a copy of the frame's registers, at no address of the program's
  Use use = Use::Sure;
};

// Finds the roots as a call into the heap begins; at exit, with main gone,
// only the static and thread-local storage and the exceptions alive. False
// where they cannot all be found, as on a stack the heap does not know.
bool find_roots(Mapped<Root>& roots, bool at_exit) noexcept;

// The return addresses of the program's frames that the last find_roots()
// walked, the innermost first, at most `most`; 0 where it walked none.
int calls_of_the_last_look(void** returns, int most) noexcept;

// At exit, the roots of the program's own modules (not the system's
// libraries), and those of every module.
bool find_roots_at_exit(Mapped<Root>& programs, Mapped<Root>& all) noexcept;

// Where the main thread's stack ends; read at start-up.
void prepare_roots() noexcept;

// The end of the main stack's mapping, past argv, envp and the auxiliary
// vector; 0 before prepare_roots().
std::uintptr_t main_stack_top() noexcept;

// Whether `address` lies on the main thread's stack, asked on the main
// thread: within as far below the stack's end as the stack may grow. A stack
// the program made, a coroutine's, lies farther off, even where the system
// places mappings without randomizing their addresses.
bool on_main_stack(std::uintptr_t address) noexcept;

}  // namespace checking_allocator

#endif
