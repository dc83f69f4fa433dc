/*
 * Turns the build's path macros into constants the tests link against.
 */
#include "lesson_programs.hpp"

#include <vector>

namespace lesson {

// Being const, these would have internal linkage without the header's extern declarations.
const char* const program = PROGRAM;
const char* const program_with_checking_allocator = PROGRAM_WITH_CHECKING_ALLOCATOR;
const char* const traced_program = TRACED_PROGRAM;
const char* const trace_dir = TRACE_DIR;

std::vector<const char*> standard_builds() { return {STANDARD_BUILDS}; }

}  // namespace lesson
