// The rows of the line tables where the line steps set their traps
// (look/steps.hpp): each that starts a statement of the program's own files,
// and main's first instruction, read from this process's modules.
#ifndef CHECKING_ALLOCATOR_STATEMENTS_HPP
#define CHECKING_ALLOCATOR_STATEMENTS_HPP

#include <cstdint>

namespace checking_allocator {

// Whether this process's modules and their debug information can be read.
bool modules_readable() noexcept;

// Says whether the module loaded at `start` is one to read, and keeps it as read.
using ModuleToRead = bool (*)(std::uintptr_t start) noexcept;
// Takes an address of code; false stops the reading.
using CodeAddress = bool (*)(std::uintptr_t address) noexcept;

// Takes the name of a module, its file's as the system loaded it.
using ModuleName = void (*)(const char* name) noexcept;

// Calls `statement` with each row's address that starts a statement of the
// program's own files, in each module that is not the system's and that
// `to_read` takes, `main_entry` with main's first instruction, in the
// program's own module, and `optimized` once for each of those modules in
// which a unit with such rows was built with optimization, as far as its
// debug information tells.
void read_statements(ModuleToRead to_read, CodeAddress statement, CodeAddress main_entry,
                     ModuleName optimized) noexcept;

// Reads the modules loaded since the modules were read, so that
// read_statements() finds them; false where they cannot be read.
bool read_modules_added() noexcept;

}  // namespace checking_allocator

#endif
