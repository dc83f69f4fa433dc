// Where the programs of the lesson under test are. The build compiles
// lesson_programs.cpp once for each lesson with its paths, so that the program
// tests themselves are compiled once for both.
#ifndef LESSON_PROGRAMS_HPP
#define LESSON_PROGRAMS_HPP

#include <vector>

namespace lesson {

extern const char* const program;
extern const char* const program_with_checking_allocator;
extern const char* const traced_program;
extern const char* const trace_dir;  // the lesson's traces, against which it is tested

// The program built once more for each C++ standard it is written for.
std::vector<const char*> standard_builds();

}  // namespace lesson

#endif
