// What correct_program.cpp calls in a file of its own, so that a compiler
// building the program's cases sees none of it and cannot fold it into them:
// a pointer handed over is used by code it knows nothing of.
#ifndef CORRECT_PROGRAM_ELSEWHERE_HPP
#define CORRECT_PROGRAM_ELSEWHERE_HPP

namespace elsewhere {

// Prints the int that the int* at `holder` points to, and releases it.
void sink(void* holder);

// A new int holding `value`.
int* make(int value);

// Prints the int at `value`, and releases it.
void use(const int* value);

// A new int for each call, holding 1, 2 and 3, then nullptr.
int* next();

// True, where the compiler cannot tell.
bool yes();

// Prints `value` on a line of its own.
void print(int value);

}  // namespace elsewhere

#endif
