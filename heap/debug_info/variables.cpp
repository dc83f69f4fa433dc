#include "variables.hpp"

#include <unwind.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <link.h>

#include "code_location.hpp"
#include "places.hpp"
#include "scopes.hpp"
#include "system/unwinder.hpp"
#include "this_process.hpp"
#include "type_reading.hpp"
#endif

namespace checking_allocator {

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW

namespace {

// ---- The frames of the stack, and their variables.

struct Frame {
  std::uintptr_t instruction;
  std::uintptr_t bottom;  // the stack pointer where it calls the frame inside it
  std::uintptr_t frame_pointer;
  bool interrupted;  // by a signal: its instruction is where it stopped, no return address
};

constexpr std::size_t most_frames = 256;
Mapped<Frame> frames;

_Unwind_Reason_Code step(_Unwind_Context* context, void* /*argument*/) {
  if (frames.size() == most_frames) {
    return _URC_END_OF_STACK;
  }
  int before_the_instruction = 0;
  const _Unwind_Ptr instruction = unwinder().instruction_info(context, &before_the_instruction);
  if (instruction == 0) {
    return _URC_END_OF_STACK;
  }
  // Room for the most was made before the walk.
  static_cast<void>(
      frames.push(Frame{instruction, unwinder().frame_address(context),
                        frame_register < 0 ? 0 : unwinder().register_value(context, frame_register),
                        before_the_instruction != 0}));
  return _URC_NO_REASON;
}

// Where the frame's variables are found from: its canonical frame address
// `cfa`, or its frame pointer, as its function's frame base says.
bool frame_base_address(Dwarf_Die& function, Dwarf_Addr pc, const Frame& frame, std::uintptr_t cfa,
                        std::uintptr_t& base) noexcept {
  FrameBase from{};
  if (!frame_base_of(function, pc, from)) {
    return false;
  }
  base = (from.from_frame_pointer ? frame.frame_pointer : cfa) +
         static_cast<std::uintptr_t>(from.offset);
  return true;
}

Text variable_text;

// The variable or parameter of the scopes around `pc` whose storage holds `place`.
// NOLINTBEGIN(bugprone-easily-swappable-parameters): the frame's address, then the word's
Variable variable_in(Scopes& scopes, Dwarf_Addr pc, const Frame& frame, std::uintptr_t cfa,
                     std::uintptr_t place) noexcept {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  const int function = scopes.innermost_function();
  std::uintptr_t base = 0;
  if (function == scopes.count ||
      !frame_base_address(scopes.dies[static_cast<std::size_t>(function)], pc, frame, cfa, base)) {
    return {"", 0, 0, 0};
  }
  for (int i = 0; i <= function; ++i) {
    Dwarf_Die child;
    if (dwarf_child(&scopes.dies[static_cast<std::size_t>(i)], &child) != 0) {
      continue;
    }
    do {
      const int tag = tag_of(child);
      Location location;
      Dwarf_Die type;
      if ((tag != DW_TAG_variable && tag != DW_TAG_formal_parameter) ||
          place_of(child, pc, location) != Place::Frame || !location.itself ||
          !type_of(child, type)) {
        continue;
      }
      const std::uintptr_t start = base + static_cast<std::uintptr_t>(location.offset);
      if (start <= place && place < start + size_of(type)) {
        const char* name = name_of(child);
        variable_text = Text{};
        variable_text.add(name != nullptr ? name : "?");
        return {variable_text.c_str(), pointee_within(type, place - start), intern_type(type),
                place - start};
      }
    } while (dwarf_siblingof(&child, &child) == 0);
  }
  return {"", 0, 0, 0};
}

// ---- Static and thread-local storage: every variable of the program's
// modules with an address of its own, read once.

struct Stored {
  std::uintptr_t start;  // for thread-local storage, its offset in the module's block
  std::size_t size;
  Dwarf_Die die;
  std::uintptr_t module;  // the module's load address, which tells its thread-local block
  bool thread_local_storage;
};

Mapped<Stored> stored;

void add_stored(Dwarf_Die& die, Dwarf_Addr bias) noexcept {
  Dwarf_Attribute attribute;
  Dwarf_Op* expression = nullptr;
  std::size_t length = 0;
  Dwarf_Die type;
  if (dwarf_attr(&die, DW_AT_location, &attribute) == nullptr ||
      dwarf_getlocation(&attribute, &expression, &length) != 0 || length == 0 ||
      !type_of(die, type) || stored.size() == 65536) {
    return;
  }
  const std::size_t size = size_of(type);
  // DWARF 5, as clang writes it, keeps the address in a table of the unit's.
  Dwarf_Attribute indexed;
  Dwarf_Addr address = 0;
  const bool by_index =
      length == 1 &&
      (expression[0].atom == DW_OP_addrx || expression[0].atom == DW_OP_GNU_addr_index) &&
      dwarf_getlocation_attr(&attribute, expression, &indexed) == 0 &&
      dwarf_formaddr(&indexed, &address) == 0;
  if (length == 1 && expression[0].atom == DW_OP_addr) {
    static_cast<void>(stored.push(Stored{expression[0].number + bias, size, die, bias, false}));
  } else if (by_index) {
    static_cast<void>(stored.push(Stored{address + bias, size, die, bias, false}));
  } else if (length == 2 && (expression[1].atom == DW_OP_form_tls_address ||
                             expression[1].atom == DW_OP_GNU_push_tls_address)) {
    static_cast<void>(stored.push(Stored{expression[0].number, size, die, bias, true}));
  }
}

// Namespaces nest, as deep as `depth` allows.
// NOLINTNEXTLINE(misc-no-recursion)
void add_stored_in(Dwarf_Die& scope, Dwarf_Addr bias, int depth) noexcept {
  Dwarf_Die child;
  if (depth > 8 || dwarf_child(&scope, &child) != 0) {
    return;
  }
  do {
    const int tag = tag_of(child);
    if (tag == DW_TAG_variable) {
      add_stored(child, bias);
    } else if (tag == DW_TAG_namespace) {
      add_stored_in(child, bias, depth + 1);
    }
  } while (dwarf_siblingof(&child, &child) == 0);
}

int read_module(Dwfl_Module* module, void** /*user*/, const char* /*name*/, Dwarf_Addr /*start*/,
                void* /*argument*/) {
  Dwarf_Addr bias = 0;
  Dwarf* dwarf = dwfl_module_getdwarf(module, &bias);
  if (dwarf == nullptr) {
    return DWARF_CB_OK;
  }
  Dwarf_Off offset = 0;
  Dwarf_Off next = 0;
  std::size_t header = 0;
  while (dwarf_nextcu(dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die unit;
    if (dwarf_offdie(dwarf, offset + header, &unit) != nullptr) {
      add_stored_in(unit, bias, 0);
    }
    offset = next;
  }
  return DWARF_CB_OK;
}

struct ThreadBlock {
  std::uintptr_t module;
  std::uintptr_t start;
};

int thread_block(dl_phdr_info* info, std::size_t /*size*/, void* argument) {
  auto* wanted = static_cast<ThreadBlock*>(argument);
  if (info->dlpi_addr == wanted->module && info->dlpi_tls_data != nullptr) {
    wanted->start = reinterpret_cast<std::uintptr_t>(info->dlpi_tls_data);
    return 1;
  }
  return 0;
}

}  // namespace

void read_frames() noexcept {
  frames.clear();
  if (frames.reserve(most_frames)) {
    unwinder().backtrace(step, nullptr);
  }
}

std::uint64_t frames_digest() noexcept {
  std::uint64_t digest = 14695981039346656037ULL;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    digest = (digest ^ frames[i].instruction) * 1099511628211ULL;
  }
  return digest;
}

namespace {

// What a word of a frame was found to be, by the frame's instruction and the
// word's place from the frame's top: the same each time the frame is there,
// and a program calls the heap from the same few lines many times.
struct Found {
  std::uintptr_t instruction;
  std::uintptr_t below_top;
  std::array<char, 64> name;
  Type pointee;
  Type type;
  std::size_t within;
};

constexpr std::size_t found_slots = 1024;
Mapped<Found> found_words;

Found* slot_of(std::uintptr_t instruction, std::uintptr_t below_top) noexcept {
  if (!found_words.reserve(found_slots)) {
    return nullptr;
  }
  const std::size_t hash = (instruction * 31 + below_top) * 0x9E3779B97F4A7C15ULL >> 54;
  return &found_words[hash % found_slots];
}

Variable uncached_frame_variable(std::uintptr_t pc, std::uintptr_t at, std::size_t i) noexcept;

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the function's, then the word's
Variable frame_variable(const void* instruction, const void* place) noexcept {
  const auto pc = reinterpret_cast<std::uintptr_t>(instruction);
  const auto at = reinterpret_cast<std::uintptr_t>(place);
  if (place == nullptr || this_process() == nullptr) {
    return {"", 0, 0, 0};
  }
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    const Frame& frame = frames[i];
    if (frame.instruction - 1 != pc || at < frame.bottom || at >= frames[i + 1].bottom) {
      continue;
    }
    const std::uintptr_t below_top = frames[i + 1].bottom - at;
    Found* slot = slot_of(pc, below_top);
    if (slot != nullptr && slot->instruction == pc && slot->below_top == below_top) {
      return {slot->name.data(), slot->pointee, slot->type, slot->within};
    }
    const Variable variable = uncached_frame_variable(pc, at, i);
    if (slot != nullptr) {
      slot->instruction = pc;
      slot->below_top = below_top;
      static_cast<void>(
          std::snprintf(slot->name.data(), slot->name.size(), "%.63s", variable.name));
      slot->pointee = variable.pointee;
      slot->type = variable.type;
      slot->within = variable.within;
    }
    return variable;
  }
  return {"", 0, 0, 0};
}

namespace {

Variable uncached_frame_variable(std::uintptr_t pc, std::uintptr_t at, std::size_t i) noexcept {
  // The frame's canonical frame address is the bottom of the frame outside it.
  Scopes scopes;
  return scopes_at(pc, scopes)
             ? variable_in(scopes, pc - scopes.unit.bias, frames[i], frames[i + 1].bottom, at)
             : Variable{"", 0, 0, 0};
}

}  // namespace

Variable static_variable(const void* place, bool thread_local_storage) noexcept {
  static bool read = false;
  Dwfl* dwfl = this_process();
  if (dwfl == nullptr) {
    return {"", 0, 0, 0};
  }
  if (!read) {
    read = true;
    static_cast<void>(dwfl_getmodules(dwfl, read_module, nullptr, 0));
  }
  const auto at = reinterpret_cast<std::uintptr_t>(place);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    Stored& variable = stored[i];
    if (variable.thread_local_storage != thread_local_storage) {
      continue;
    }
    std::uintptr_t start = variable.start;
    if (thread_local_storage) {
      ThreadBlock block{variable.module, 0};
      if (dl_iterate_phdr(thread_block, &block) == 0 || block.start == 0) {
        continue;
      }
      start += block.start;
    }
    if (start <= at && at < start + variable.size) {
      Dwarf_Die type;
      const char* name = name_of(variable.die);
      variable_text = Text{};
      variable_text.add(name != nullptr ? name : "?");
      const bool typed = type_of(variable.die, type);
      return {variable_text.c_str(), typed ? pointee_within(type, at - start) : 0,
              typed ? intern_type(type) : 0, at - start};
    }
  }
  return {"", 0, 0, 0};
}

namespace {

// ---- What each instruction of a live frame has in scope, found once.

// A variable in scope at an instruction: where it is from the frame's base.
struct Kept {
  std::array<char, 48> name;
  std::int64_t offset;
  bool placed;  // in a slot of the frame
  bool itself;  // the slot holds the variable, not its address
  Type type;
  std::size_t size;
};

struct Shape {
  std::uintptr_t pc;  // 0 for a free slot
  bool own;           // a function of the program's own code
  bool based;         // its frame base is known
  FrameBase base;
  std::uint32_t first;  // in `kept`
  std::uint32_t count;
};

constexpr std::size_t shape_slots = 8192;
Mapped<Shape> shapes;  // a table of shape_slots, by address
Mapped<Kept> kept;

// Whether a variable or a function is the learner's own: `this`, and none
// of the compiler's, as the functions that make the static variables.
bool learners(Dwarf_Die& variable) noexcept {
  const char* name = name_of(variable);
  if (name == nullptr) {
    return false;
  }
  Dwarf_Attribute attribute;
  bool artificial = false;
  if (dwarf_attr_integrate(&variable, DW_AT_artificial, &attribute) != nullptr) {
    static_cast<void>(dwarf_formflag(&attribute, &artificial));
  }
  return !artificial || std::strcmp(name, "this") == 0;
}

// Whether `variable` is declared by the time the frame is at `file`:`line`:
// a parameter always is, a variable once its line has run. A line that
// declares one is run when the frame is past its first instruction, as the
// test of a loop that declares its counter is, but not while the frame calls
// out of it, to work out the variable's first value.
// Whether two names of a file are the same file: clang++ names a file of
// the line table by its path, and the one a variable is declared in as given.
bool same_file(const char* one, const char* other) noexcept {
  const std::size_t one_size = std::strlen(one);
  const std::size_t other_size = std::strlen(other);
  const char* longer = one_size >= other_size ? one : other;
  const char* shorter = one_size >= other_size ? other : one;
  const std::size_t cut = std::strlen(longer) - std::strlen(shorter);
  return std::strcmp(longer + cut, shorter) == 0 && (cut == 0 || longer[cut - 1] == '/');
}

// The file of DWARF 5's index 0, the unit's own, libdw does not name: it is
// `unit`'s.
bool declared_by(Dwarf_Die& variable, const char* file, int line, bool first_of_line, bool calling,
                 const char* unit) noexcept {
  int declared = 0;
  const char* in = dwarf_decl_file(&variable);
  in = in == nullptr ? unit : in;
  if (dwarf_tag(&variable) == DW_TAG_formal_parameter || file == nullptr || in == nullptr ||
      !same_file(in, file) || dwarf_decl_line(&variable, &declared) != 0) {
    return true;
  }
  return declared < line || (declared == line && !first_of_line && !calling);
}

void keep(Dwarf_Die& variable, Dwarf_Addr pc) noexcept {
  Dwarf_Die type;
  if (!learners(variable) || !type_of(variable, type) ||
      !kept.push(Kept{{}, 0, false, false, intern_type(type), size_of(type)})) {
    return;
  }
  Kept& one = kept[kept.size() - 1];
  static_cast<void>(std::snprintf(one.name.data(), one.name.size(), "%s", name_of(variable)));
  Location location;
  if (place_of(variable, pc, location) == Place::Frame && !location.listed) {
    one.placed = true;
    one.itself = location.itself;
    one.offset = location.offset;
  }
}

// The variables in scope at `pc`, the function's own first, then each
// block's inside it, in the order they are declared.
void find_shape(Shape& shape, std::uintptr_t pc, bool calling) noexcept {
  shape = Shape{pc, false, false, {false, 0}, static_cast<std::uint32_t>(kept.size()), 0};
  // A frame of the system's libraries is none of the program's: their debug
  // information, where installed, is not read for it.
  Dwfl* dwfl = this_process();
  Dwfl_Module* module = dwfl == nullptr ? nullptr : dwfl_addrmodule(dwfl, pc);
  Scopes scopes;
  if (module == nullptr || the_systems(module) || !scopes_at(pc, scopes)) {
    return;
  }
  Dwfl_Line* line = dwfl_module_getsrc(scopes.unit.module, pc);
  int line_number = 0;
  const char* file = line == nullptr
                         ? nullptr
                         : dwfl_lineinfo(line, nullptr, &line_number, nullptr, nullptr, nullptr);
  const int function = scopes.innermost_subprogram();
  if (file == nullptr || the_systems(scopes.unit.module) || !the_programs_own(file) ||
      function == scopes.count || !learners(scopes.dies[static_cast<std::size_t>(function)])) {
    return;
  }
  shape.own = true;
  const Dwarf_Addr at = pc - scopes.unit.bias;
  Dwarf_Die& subprogram = scopes.dies[static_cast<std::size_t>(function)];
  // At its first instruction a function has not set its frame up: its
  // variables are nowhere yet, and its parameters still in registers.
  Dwarf_Addr entry = 0;
  shape.based = frame_base_of(subprogram, at, shape.base) &&
                (dwarf_entrypc(&subprogram, &entry) != 0 || entry != at);
  const bool first_of_line =
      !calling && first_of_its_line(*scopes.unit.die, subprogram, at, line_number);
  const char* unit_name = dwarf_diename(scopes.unit.die);
  for (int i = function; i >= 0; --i) {
    Dwarf_Die& scope = scopes.dies[static_cast<std::size_t>(i)];
    Dwarf_Die child;
    if (dwarf_tag(&scope) == DW_TAG_inlined_subroutine || dwarf_child(&scope, &child) != 0) {
      continue;
    }
    do {
      const int tag = dwarf_tag(&child);
      if ((tag == DW_TAG_variable || tag == DW_TAG_formal_parameter) &&
          declared_by(child, file, line_number, first_of_line, calling, unit_name)) {
        keep(child, at);
      }
    } while (dwarf_siblingof(&child, &child) == 0);
  }
  shape.count = static_cast<std::uint32_t>(kept.size() - shape.first);
}

// The shape of a frame at `pc`, where it stopped at a trap, or, `calling`,
// within a call it makes.
const Shape* shape_at(std::uintptr_t pc, bool calling) noexcept {
  static Shape uncached{};
  if (!shapes.reserve(shape_slots)) {
    find_shape(uncached, pc, calling);
    return &uncached;
  }
  std::size_t slot = (pc * 0x9E3779B97F4A7C15ULL >> 40) % shape_slots;
  for (std::size_t tried = 0; tried < 64; ++tried, slot = (slot + 1) % shape_slots) {
    Shape& shape = shapes[slot];
    if (shape.pc == pc) {
      return &shape;
    }
    if (shape.pc == 0) {
      find_shape(shape, pc, calling);
      return &shape;
    }
  }
  find_shape(uncached, pc, calling);
  return &uncached;
}

// The lowest address of the stack that the frames' variables are read from.
std::uintptr_t lowest_read = 0;

// Where the instruction of frame `i` is: the return address lies past the call.
std::uintptr_t pc_of(const Frame& frame) noexcept {
  return frame.interrupted ? frame.instruction : frame.instruction - 1;
}

}  // namespace

// A frame's instructions and slots are found as numbers, from its registers.
// NOLINTBEGIN(performance-no-int-to-ptr)
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): how many, then where the stack is
std::size_t frames_at_trap(LiveFrame* found, std::size_t most,
                           std::uintptr_t stack_pointer) noexcept {
  read_frames();
  constexpr std::uintptr_t red_zone = 128;
  lowest_read = stack_pointer - red_zone;
  std::size_t first = 0;
  while (first < frames.size() && !frames[first].interrupted) {
    ++first;
  }
  std::size_t count = 0;
  if (this_process() == nullptr) {
    return 0;
  }
  // The outermost frame read has no frame outside it to tell its address.
  for (std::size_t i = first; i + 1 < frames.size() && count < most; ++i) {
    const std::uintptr_t pc = pc_of(frames[i]);
    if (shape_at(pc, !frames[i].interrupted)->own) {
      found[count++] = LiveFrame{reinterpret_cast<const void*>(pc), frames[i + 1].bottom, i};
    }
  }
  return count;
}

void variables_in(const LiveFrame& frame,
                  void (*each)(const LocalVariable& variable, void* argument),
                  void* argument) noexcept {
  if (frame.index + 1 >= frames.size()) {
    return;
  }
  const Frame& read = frames[frame.index];
  const Shape* shape = shape_at(pc_of(read), !read.interrupted);
  const std::uintptr_t base = (shape->base.from_frame_pointer ? read.frame_pointer : frame.cfa) +
                              static_cast<std::uintptr_t>(shape->base.offset);
  // Every slot, and every address kept in one, lies in the stack from the
  // stopped line's red zone up, or it is no address yet: a frame base read
  // wrong, as in a prologue, reads nothing.
  const std::uintptr_t top = frames[frames.size() - 1].bottom;
  const auto in_the_stack = [top](std::uintptr_t at, std::size_t size) {
    return at >= lowest_read && at < top && size <= top - at;
  };
  for (std::uint32_t i = 0; i < shape->count; ++i) {
    const Kept& variable = kept[shape->first + i];
    std::uintptr_t at = 0;
    if (shape->based && variable.placed) {
      at = base + static_cast<std::uintptr_t>(variable.offset);
      if (!variable.itself) {
        at = in_the_stack(at, sizeof(std::uintptr_t)) ? *reinterpret_cast<const std::uintptr_t*>(at)
                                                      : 0;
      }
      at = in_the_stack(at, variable.size) ? at : 0;
    }
    each(LocalVariable{variable.name.data(), reinterpret_cast<const unsigned char*>(at),
                       variable.type, variable.size},
         argument);
  }
}
// NOLINTEND(performance-no-int-to-ptr)

#else

void read_frames() noexcept {}
std::uint64_t frames_digest() noexcept { return 0; }
Variable frame_variable(const void* /*instruction*/, const void* /*place*/) noexcept {
  return {"", 0, 0, 0};
}
Variable static_variable(const void* /*place*/, bool /*thread_local_storage*/) noexcept {
  return {"", 0, 0, 0};
}
std::size_t frames_at_trap(LiveFrame* /*found*/, std::size_t /*most*/,
                           std::uintptr_t /*stack_pointer*/) noexcept {
  return 0;
}
void variables_in(const LiveFrame& /*frame*/,
                  void (* /*each*/)(const LocalVariable& variable, void* argument),
                  void* /*argument*/) noexcept {}

#endif

}  // namespace checking_allocator
