// A module of the program's own that steps_program loads with dlopen() once
// it runs, built without optimization and with debug information, as the
// program is; it loses a block at one line, on purpose.
extern "C" void lose_a_block_in_a_module() {
  int* kept = new int(1);
  // cppcheck-suppress [memleak, unusedAllocatedMemory]
  kept = new int(2);  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks) // line: module-loss
  delete kept;
}
