/*
 * Walks the line tables of this process's modules through libdwfl and hands code addresses to the
 * caller's functions. read_statements() visits the modules with read_module(), which goes through
 * their units with read_unit() and then looks for main in the module that holds the process's
 * entry point. read_modules_added() extends the same Dwfl session, so it has to come before the
 * read_statements() that should find the new modules.
 */
#include "statements.hpp"

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "code_location.hpp"
#include "scopes.hpp"
#include "this_process.hpp"
#endif

namespace checking_allocator {

#ifndef CHECKING_ALLOCATOR_WITH_LIBDW

bool modules_readable() noexcept { return false; }

void read_statements(ModuleToRead /*to_read*/, CodeAddress /*statement*/,
                     CodeAddress /*main_entry*/, ModuleName /*optimized*/) noexcept {}

bool read_modules_added() noexcept { return false; }

#else

namespace {

// The caller's functions in one object, since dwfl_getmodules() passes its callback a single
// argument.
struct Readers {
  ModuleToRead to_read;
  CodeAddress statement;
  CodeAddress main_entry;
  ModuleName optimized;
};

// main's first instruction, in the program's own module.
void find_main(Dwfl_Module* module, const Readers& readers) noexcept {
  const int count = dwfl_module_getsymtab(module);
  // Entry 0 of a symbol table is the null symbol. A failed count is -1, which skips the loop.
  for (int i = 1; i < count; ++i) {
    GElf_Sym symbol{};
    GElf_Addr address = 0;
    const char* name =
        dwfl_module_getsym_info(module, i, &symbol, &address, nullptr, nullptr, nullptr);
    if (name != nullptr && std::strcmp(name, "main") == 0 &&
        GELF_ST_TYPE(symbol.st_info) == STT_FUNC && address != 0) {
      // This address already has the module's bias in it, unlike those of the rows in read_unit().
      static_cast<void>(readers.main_entry(address));
      return;
    }
  }
}

// What the rows of one unit held.
enum class Rows { None, Own, Stopped };

// Calls the reader with each row of `unit` that starts a statement of the
// program's own files; Stopped where the reader stopped the reading.
Rows read_unit(Dwarf_Die* unit, Dwarf_Addr bias, const Readers& readers) noexcept {
  Dwarf_Lines* lines = nullptr;
  std::size_t count = 0;
  if (dwarf_getsrclines(unit, &lines, &count) != 0) {
    return Rows::None;
  }
  const char* last_file = nullptr;  // rows of a file share its name
  bool last_own = false;
  Rows found = Rows::None;
  for (std::size_t i = 0; i < count; ++i) {
    Dwarf_Line* line = dwarf_onesrcline(lines, i);
    bool statement = false;
    bool end = false;
    int number = 0;
    Dwarf_Addr address = 0;
    if (dwarf_linebeginstatement(line, &statement) != 0 || !statement ||
        dwarf_lineendsequence(line, &end) != 0 || end || dwarf_lineno(line, &number) != 0 ||
        number == 0 || dwarf_lineaddr(line, &address) != 0) {
      continue;
    }
    const char* file = dwarf_linesrc(line, nullptr, nullptr);
    // Compares pointers, not text, so the_programs_own() is asked once for a run of rows from one
    // file. A null name leaves `last_own` false.
    if (file != last_file) {
      last_file = file;
      last_own = file != nullptr && the_programs_own(file);
    }
    if (last_own) {
      // A row at 0x1139 in a module with bias 0x555555554000 is passed on as 0x555555555139.
      if (!readers.statement(address + bias)) {
        return Rows::Stopped;
      }
      found = Rows::Own;
    }
  }
  return found;
}

int read_module(Dwfl_Module* module, void** /*user*/, const char* name, Dwarf_Addr start,
                void* argument) {
  const auto& readers = *static_cast<const Readers*>(argument);
  // The system's modules are ruled out first, so `to_read`, which keeps what it accepts as read,
  // is not asked about them.
  if (the_systems(module) || !readers.to_read(start)) {
    return DWARF_CB_OK;
  }
  Dwarf_Addr bias = 0;
  bool optimized = false;
  for (Dwarf_Die* unit = dwfl_module_nextcu(module, nullptr, &bias); unit != nullptr;
       unit = dwfl_module_nextcu(module, unit, &bias)) {
    const Rows rows = read_unit(unit, bias, readers);
    if (rows == Rows::Stopped) {
      // Ends the whole walk: later modules are not visited, and this one gets neither its
      // `optimized` call nor its search for main.
      return DWARF_CB_ABORT;
    }
    if (rows == Rows::Own && !optimized) {
      const char* producer = producer_of(*unit);
      optimized = producer != nullptr && names_optimization(producer);
    }
  }
  if (optimized && name != nullptr) {
    readers.optimized(name);
  }
  // The kernel gives the program's own entry point here, even where the dynamic loader runs first,
  // so it tells the executable from the shared libraries.
  const auto entry = static_cast<Dwarf_Addr>(getauxval(AT_ENTRY));
  Dwarf_Addr low = 0;
  Dwarf_Addr high = 0;
  static_cast<void>(
      dwfl_module_info(module, nullptr, &low, &high, nullptr, nullptr, nullptr, nullptr));
  if (entry >= low && entry < high) {
    find_main(module, readers);
  }
  return DWARF_CB_OK;
}

}  // namespace

bool modules_readable() noexcept { return this_process() != nullptr; }

void read_statements(ModuleToRead to_read, CodeAddress statement, CodeAddress main_entry,
                     ModuleName optimized) noexcept {
  Dwfl* dwfl = this_process();
  if (dwfl == nullptr) {
    return;
  }
  Readers readers{to_read, statement, main_entry, optimized};
  static_cast<void>(dwfl_getmodules(dwfl, read_module, &readers, 0));
}

bool read_modules_added() noexcept {
  Dwfl* dwfl = this_process();
  if (dwfl == nullptr) {
    return false;
  }
  // Keeps the modules already reported, where dwfl_report_begin() would mark them for removal
  // unless reported again.
  dwfl_report_begin_add(dwfl);
  return dwfl_linux_proc_report(dwfl, getpid()) == 0 &&
         dwfl_report_end(dwfl, nullptr, nullptr) == 0;
}

#endif

}  // namespace checking_allocator
