#include "types.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include "library_types.hpp"
#include "this_process.hpp"
#include "type_reading.hpp"
#endif

namespace checking_allocator {

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW

namespace {

// ---- The types, each read once.

struct Known {
  Dwarf_Die die;     // typedefs and qualifiers peeled off
  std::size_t name;  // where its name starts in `names`, plus one; 0 until asked
  std::size_t size;  // 0 where unknown
};

Mapped<Known> known;

// Where each type's name is kept, one after the other, each ending in '\0'.
Mapped<char> names;

}  // namespace

int tag_of(Dwarf_Die& die) noexcept { return dwarf_tag(&die); }

bool type_of(Dwarf_Die& die, Dwarf_Die& type) noexcept {
  Dwarf_Attribute attribute;
  return dwarf_attr_integrate(&die, DW_AT_type, &attribute) != nullptr &&
         dwarf_formref_die(&attribute, &type) != nullptr;
}

const char* name_of(Dwarf_Die& die) noexcept {
  Dwarf_Attribute attribute;
  return dwarf_attr_integrate(&die, DW_AT_name, &attribute) != nullptr
             ? dwarf_formstring(&attribute)
             : nullptr;
}

std::size_t size_of(Dwarf_Die& die) noexcept {
  Dwarf_Word size = 0;
  if (dwarf_aggregate_size(&die, &size) == 0) {
    return size;
  }
  return is_pointer(tag_of(die)) ? sizeof(void*) : 0;
}

namespace {

// The type interned: the same type is always the same number.
Type intern(Dwarf_Die& die) noexcept {
  Dwarf_Die peeled;
  if (dwarf_peel_type(&die, &peeled) != 0) {
    return 0;
  }
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (known[i].die.addr == peeled.addr) {
      return static_cast<Type>(i + 1);
    }
  }
  // A program has few types; more than this are left unknown.
  if (known.size() == 4096 || !known.push(Known{peeled, 0, size_of(peeled)})) {
    return 0;
  }
  return static_cast<Type>(known.size());
}

}  // namespace

Type intern_type(Dwarf_Die& die) noexcept { return intern(die); }

namespace {

Known* known_of(Type type) noexcept {
  return type == 0 || type > known.size() ? nullptr : &known[type - 1];
}

}  // namespace

bool die_of(Type type, Dwarf_Die& die) noexcept {
  const Known* of = known_of(type);
  if (of != nullptr) {
    die = of->die;
  }
  return of != nullptr;
}

namespace {

Type pointee_of(Dwarf_Die& pointer) noexcept {
  Dwarf_Die pointee;
  return type_of(pointer, pointee) ? intern(pointee) : 0;
}

// The type a template is made for: its first type argument.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the template, then its argument, as type_of
bool template_argument(Dwarf_Die& die, Dwarf_Die& argument) noexcept {
  Dwarf_Die parameter;
  if (dwarf_child(&die, &parameter) != 0) {
    return false;
  }
  do {
    if (tag_of(parameter) == DW_TAG_template_type_parameter) {
      return type_of(parameter, argument);
    }
  } while (dwarf_siblingof(&parameter, &parameter) == 0);
  return false;
}

bool named_as(Dwarf_Die& die, const char* start) noexcept {
  const char* name = name_of(die);
  return name != nullptr && std::strncmp(name, start, std::strlen(start)) == 0;
}

// The bytes in which the standard library keeps an object that it builds in
// place, as a list's node keeps its value: they hold an object of `held`.
bool raw_storage(Dwarf_Die& type, Dwarf_Die& held) noexcept {
  return (named_as(type, "__aligned_buffer<") || named_as(type, "__aligned_membuf<")) &&
         template_argument(type, held);
}

// The one block of std::make_shared: the object's counts, then the object.
bool counted_in_place(Dwarf_Die& type, Dwarf_Die& held) noexcept {
  return (named_as(type, "_Sp_counted_ptr_inplace<") || named_as(type, "__shared_ptr_emplace<")) &&
         template_argument(type, held);
}

// The block of counts of an object that a shared_ptr took from new: the
// counts, then the pointer to the object, of the type `pointer`.
bool counted_apart(Dwarf_Die& type, Dwarf_Die& pointer) noexcept {
  return (named_as(type, "_Sp_counted_ptr<") || named_as(type, "__shared_ptr_pointer<")) &&
         template_argument(type, pointer) && tag_of(pointer) == DW_TAG_pointer_type;
}

// The data member or base class of `type` that holds `offset`, and where it
// starts: the largest, as an empty base shares its address with a member.
bool member_at(Dwarf_Die& type, std::size_t offset, Dwarf_Die& found, std::size_t& start) noexcept {
  std::size_t largest = 0;
  for_each_member(
      type, [&](const Dwarf_Die& member, int /*tag*/, Dwarf_Die& member_type, std::size_t where) {
        const std::size_t size = size_of(member_type);
        if (where <= offset && offset < where + size && size > largest) {
          found = member;
          start = where;
          largest = size;
        }
      });
  return largest > 0;
}

// The type of the node that the word at `offset` of a standard container
// points to, where it is the word to its first node.
Type first_node_at(Dwarf_Die& type, std::size_t offset) noexcept {
  const Standard kind = standard_kind(type);
  Rule rule{};
  if (kind != Standard::List && kind != Standard::Map && kind != Standard::Set &&
      kind != Standard::UnorderedMap && kind != Standard::UnorderedSet) {
    return 0;
  }
  return rule_for(type, kind, rule) && rule.first == offset ? node_type_of(type) : 0;
}

// The element of an array that holds `offset`, and where in it.
bool into_element(Dwarf_Die& array, Dwarf_Die& element, std::size_t& offset) noexcept {
  const std::size_t each_size = type_of(array, element) ? size_of(element) : 0;
  if (each_size == 0) {
    return false;
  }
  offset %= each_size;
  return true;
}

}  // namespace

// The type a pointer stored `offset` bytes into an object of `type` points to.
Type pointee_within(Dwarf_Die type, std::size_t offset) noexcept {
  for (int depth = 0; depth < 32; ++depth) {
    Dwarf_Die peeled;
    if (dwarf_peel_type(&type, &peeled) != 0) {
      return 0;
    }
    const int tag = tag_of(peeled);
    if (is_pointer(tag)) {
      return offset == 0 ? pointee_of(peeled) : 0;
    }
    if (tag == DW_TAG_array_type) {
      if (!into_element(peeled, type, offset)) {
        return 0;
      }
      continue;
    }
    Dwarf_Die held;
    if (is_class(tag) && raw_storage(peeled, held)) {
      type = held;
      continue;
    }
    // A container's word to its first node points to a node of its own type.
    const Type node = is_class(tag) ? first_node_at(peeled, offset) : 0;
    if (node != 0) {
      return node;
    }
    Dwarf_Die member;
    std::size_t start = 0;
    if (!is_class(tag) || !member_at(peeled, offset, member, start) || !type_of(member, type)) {
      return 0;
    }
    offset -= start;
  }
  return 0;
}

namespace {

// ---- The names of types, as the source writes them: a name holds the names
// of its template's arguments, as deep as `depth` allows.

// NOLINTBEGIN(misc-no-recursion)
void add_name(Text& text, Dwarf_Die die, int depth) noexcept;

// The namespaces and classes around a type, as "std::".
void add_scopes(Text& text, Dwarf_Die& die) noexcept {
  Dwarf_Die* scopes = nullptr;
  const int count = dwarf_getscopes_die(&die, &scopes);
  for (int i = count - 1; i >= 0; --i) {
    const int tag = tag_of(scopes[i]);
    // The library's inline namespaces are not written: std::vector, not std::__1::vector.
    if (scopes[i].addr == die.addr ||
        (tag != DW_TAG_namespace && !is_class(tag) && tag != DW_TAG_enumeration_type) ||
        inline_namespace(scopes[i])) {
      continue;
    }
    // The source names what an anonymous namespace holds without it.
    const char* name = name_of(scopes[i]);
    if (name != nullptr) {
      text.add(name);
      text.add("::");
    }
  }
  std::free(scopes);
}

// Where a template's argument lies in the text of its name.
struct Span {
  std::size_t start;
  std::size_t end;
};

// Whether the argument from `start` to the end of `text` is one that the
// standard library's templates take by default after their `first`:
// std::default_delete<T>, std::allocator<T> and the like.
bool usual_default(const Text& text, Span first, std::size_t start) noexcept {
  constexpr std::array<const char*, 6> usual{"std::default_delete<", "std::allocator<",
                                             "std::char_traits<",    "std::less<",
                                             "std::hash<",           "std::equal_to<"};
  const char* argument = text.bytes.data() + start;
  const std::size_t length = text.used - start;
  const std::size_t first_length = first.end - first.start;
  return std::any_of(usual.begin(), usual.end(), [&](const char* name) {
    const std::size_t prefix = std::strlen(name);
    return length == prefix + first_length + 1 && std::strncmp(argument, name, prefix) == 0 &&
           std::strncmp(argument + prefix, text.bytes.data() + first.start, first_length) == 0 &&
           argument[length - 1] == '>';
  });
}

// "unique_ptr<Wheel>" for what GCC names "unique_ptr<Wheel, std::default_delete<Wheel> >":
// the template's arguments that are its defaults are left out.
void add_template(Text& text, Dwarf_Die& die, const char* name, int depth) noexcept {
  const char* open = std::strchr(name, '<');
  Dwarf_Die parameter;
  bool by_types = open != nullptr && dwarf_child(&die, &parameter) == 0;
  bool any = false;
  if (by_types) {
    do {
      const int tag = tag_of(parameter);
      if (tag == DW_TAG_template_value_parameter || tag == DW_TAG_GNU_template_parameter_pack) {
        by_types = false;
      }
      any = any || tag == DW_TAG_template_type_parameter;
    } while (by_types && dwarf_siblingof(&parameter, &parameter) == 0);
  }
  if (!by_types || !any) {
    text.add(name);
    return;
  }
  for (const char* c = name; c != open; ++c) {
    const std::array<char, 2> one{*c, '\0'};
    text.add(one.data());
  }
  text.add("<");
  const char* comma = "";
  // Where the compiler does not mark the arguments that are defaults, as
  // clang does not, the standard library's usual ones are left out by name.
  Span first{text.used, text.used};
  std::size_t arguments = 0;
  static_cast<void>(dwarf_child(&die, &parameter));
  do {
    Dwarf_Die argument;
    bool defaulted = false;
    Dwarf_Attribute attribute;
    if (dwarf_attr(&parameter, DW_AT_default_value, &attribute) != nullptr) {
      static_cast<void>(dwarf_formflag(&attribute, &defaulted));
    }
    if (tag_of(parameter) != DW_TAG_template_type_parameter || defaulted ||
        !type_of(parameter, argument)) {
      continue;
    }
    const std::size_t before = text.used;
    text.add(comma);
    const std::size_t start = text.used;
    add_name(text, argument, depth + 1);
    if (arguments++ == 0) {
      first = Span{start, text.used};
    } else if (usual_default(text, first, start)) {
      text.used = before;
      text.bytes[before] = '\0';
    }
    comma = ", ";
  } while (dwarf_siblingof(&parameter, &parameter) == 0);
  text.add(">");
}

void add_name(Text& text, Dwarf_Die die, int depth) noexcept {
  if (depth > 16) {
    text.add("?");
    return;
  }
  Dwarf_Die inner;
  const bool has_inner = type_of(die, inner);
  switch (tag_of(die)) {
    case DW_TAG_pointer_type:
    case DW_TAG_reference_type:
    case DW_TAG_rvalue_reference_type: {
      if (has_inner) {
        add_name(text, inner, depth + 1);
      } else {
        text.add("void");
      }
      const int tag = tag_of(die);
      text.add(tag == DW_TAG_pointer_type ? "*" : tag == DW_TAG_reference_type ? "&" : "&&");
      return;
    }
    case DW_TAG_const_type:
    case DW_TAG_volatile_type: {
      const char* qualifier = tag_of(die) == DW_TAG_const_type ? "const" : "volatile";
      if (!has_inner) {
        text.add(qualifier);
        text.add(" void");
      } else if (is_pointer(tag_of(inner))) {
        add_name(text, inner, depth + 1);
        text.add(" ");
        text.add(qualifier);
      } else {
        text.add(qualifier);
        text.add(" ");
        add_name(text, inner, depth + 1);
      }
      return;
    }
    case DW_TAG_array_type: {
      if (has_inner) {
        add_name(text, inner, depth + 1);
      }
      text.add("[");
      const std::size_t element = has_inner ? size_of(inner) : 0;
      if (element > 0) {
        text.add_number(size_of(die) / element);
      }
      text.add("]");
      return;
    }
    default:
      break;
  }
  const char* name = name_of(die);
  if (name == nullptr) {
    text.add("?");
    return;
  }
  add_scopes(text, die);
  add_template(text, die, name, depth);
}

// NOLINTEND(misc-no-recursion)

// The standard library's names without its inline namespaces, which the
// learner does not write: std::vector, not std::__1::vector.
void without_inline_namespaces(char* text) noexcept {
  for (const char* hidden : {"std::__1::", "std::__cxx11::"}) {
    constexpr std::size_t kept = 5;  // "std::"
    const std::size_t cut = std::strlen(hidden) - kept;
    for (char* at = std::strstr(text, hidden); at != nullptr; at = std::strstr(at + kept, hidden)) {
      std::memmove(at + kept, at + kept + cut, std::strlen(at + kept + cut) + 1);
    }
  }
}

// The standard library's names as the learner writes them: std::string for
// std::basic_string<char>.
void learners_names(Text& text) noexcept {
  without_inline_namespaces(text.bytes.data());
  text.used = std::strlen(text.bytes.data());
  constexpr const char* long_name = "std::basic_string<char>";
  constexpr const char* short_name = "std::string";
  for (char* at = std::strstr(text.bytes.data(), long_name); at != nullptr;
       at = std::strstr(at, long_name)) {
    const std::size_t cut = std::strlen(long_name) - std::strlen(short_name);
    std::copy(short_name, short_name + std::strlen(short_name), at);
    std::memmove(at + std::strlen(short_name), at + std::strlen(long_name),
                 std::strlen(at + std::strlen(long_name)) + 1);
    text.used -= cut;
  }
}

const char* known_name(Type type) noexcept {
  Known* of = known_of(type);
  if (of == nullptr) {
    return "?";
  }
  if (of->name == 0) {
    Text text;
    add_name(text, of->die, 0);
    learners_names(text);
    const std::size_t at = names.size();
    if (!names.append(text.c_str(), text.used + 1)) {
      return "?";
    }
    of->name = at + 1;
  }
  return names.data() + of->name - 1;
}

// ---- The class an object is of, as its vtable tells.

// Whether objects of the class start with a pointer to a vtable: its own, or
// that of the base it starts with.
bool has_vtable(Dwarf_Die type) noexcept {
  for (int depth = 0; depth < 16; ++depth) {
    Dwarf_Die member;
    if (!is_class(tag_of(type)) || dwarf_child(&type, &member) != 0) {
      return false;
    }
    // An empty base shares its address with the pointer or the base that has it.
    Dwarf_Die base;
    std::size_t largest = 0;
    do {
      Dwarf_Attribute at;
      Dwarf_Word where = 1;
      if (dwarf_attr(&member, DW_AT_data_member_location, &at) == nullptr ||
          dwarf_formudata(&at, &where) != 0 || where != 0) {
        continue;
      }
      const char* name = name_of(member);
      if (tag_of(member) == DW_TAG_member && name != nullptr &&
          std::strncmp(name, "_vptr", 5) == 0) {
        return true;
      }
      Dwarf_Die inner;
      Dwarf_Die peeled;
      if (tag_of(member) == DW_TAG_inheritance && type_of(member, inner) &&
          dwarf_peel_type(&inner, &peeled) == 0 && size_of(peeled) > largest) {
        base = peeled;
        largest = size_of(peeled);
      }
    } while (dwarf_siblingof(&member, &member) == 0);
    if (largest == 0) {
      return false;
    }
    type = base;
  }
  return false;
}

struct Looking {
  const char* name;  // as the source writes it, with its namespaces
  const char* last;  // the name without them
  Type found;
};

// Where the template's argument that starts at `text` ends: at its comma or
// its closing bracket.
const char* argument_end(const char* text) noexcept {
  int depth = 0;
  for (; *text != '\0'; ++text) {
    if (*text == '<' || *text == '(') {
      ++depth;
    } else if (*text == '>' || *text == ')') {
      if (depth == 0) {
        return text;
      }
      --depth;
    } else if (*text == ',' && depth == 0) {
      return text;
    }
  }
  return text;
}

// Whether a class's name in the debug information is the one a vtable's
// symbol demangles to. A template's argument that is a value the demangler
// writes as a number cast to its type, "(__gnu_cxx::_Lock_policy)2", which
// clang names by its enumerator, "__gnu_cxx::_S_atomic": such an argument
// matches any.
bool same_name(const char* named, const char* demangled) noexcept {
  char before = '\0';
  while (*named != '\0' && *demangled != '\0') {
    if (*demangled == '(' && (before == '<' || before == ',')) {
      named = argument_end(named);
      demangled = argument_end(demangled);
      continue;
    }
    // "> >" and ">>" are the same closing brackets, and clang's "int *" the
    // demangler's "int*".
    if (*named != *demangled && (*named == ' ' || *demangled == ' ')) {
      const char* space = *named == ' ' ? named : demangled;
      if (space[1] != '>' && space[1] != '*' && space[1] != '&') {
        return false;
      }
      (*named == ' ' ? named : demangled) += 1;
      continue;
    }
    if (*named != *demangled) {
      return false;
    }
    if (*demangled != ' ') {
      before = *demangled;
    }
    ++named;
    ++demangled;
  }
  return *named == *demangled;
}

// A class's name in the debug information, without the inline namespaces.
const char* plain(const char* name) noexcept {
  static Text text;
  text = Text{};
  text.add(name);
  without_inline_namespaces(text.bytes.data());
  return text.c_str();
}

// NOLINTNEXTLINE(misc-no-recursion): namespaces nest, as deep as `depth` allows
void find_class_in(Dwarf_Die& scope, Looking& looking, int depth) noexcept {
  Dwarf_Die child;
  if (depth > 8 || dwarf_child(&scope, &child) != 0) {
    return;
  }
  do {
    const int tag = tag_of(child);
    const char* name = name_of(child);
    if (tag == DW_TAG_namespace) {
      find_class_in(child, looking, depth + 1);
    } else if (is_class(tag) && name != nullptr && same_name(plain(name), looking.last) &&
               dwarf_hasattr(&child, DW_AT_declaration) == 0) {
      // Its whole name as the debug information gives it, with every
      // argument, as the demangler writes them all.
      Text whole;
      add_scopes(whole, child);
      whole.add(name);
      without_inline_namespaces(whole.bytes.data());
      if (same_name(whole.c_str(), looking.name)) {
        looking.found = intern(child);
      }
    }
  } while (looking.found == 0 && dwarf_siblingof(&child, &child) == 0);
}

Type class_named(Dwfl_Module* module, const char* name) noexcept {
  Dwarf_Addr bias = 0;
  Dwarf* dwarf = dwfl_module_getdwarf(module, &bias);
  const char* last = name;
  for (const char* c = name; *c != '\0' && *c != '<'; ++c) {
    if (c[0] == ':' && c[1] == ':') {
      last = c + 2;
    }
  }
  Looking looking{name, last, 0};
  Dwarf_Off offset = 0;
  Dwarf_Off next = 0;
  std::size_t header = 0;
  while (dwarf != nullptr && looking.found == 0 &&
         dwarf_nextcu(dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die unit;
    if (dwarf_offdie(dwarf, offset + header, &unit) != nullptr) {
      find_class_in(unit, looking, 0);
    }
    offset = next;
  }
  return looking.found;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the size, then the place pointed to
Layout layout_of(Type pointee, std::size_t size, std::size_t offset, bool array) noexcept {
  const Known* of = known_of(pointee);
  if (of == nullptr || of->size == 0 || offset > size) {
    return {0, 0, 0};
  }
  const std::size_t element = of->size;
  // An array with a destructor keeps its count before its first element.
  if ((offset != 0 && !(array && offset == sizeof(std::size_t))) ||
      (size - offset) % element != 0) {
    return {0, 0, 0};
  }
  const std::size_t count = (size - offset) / element;
  // No element at all, as `new char[0]` makes, has no rows; count 0 would
  // say one object, whose bytes lie past the block's end.
  if (count == 0) {
    return {0, 0, 0};
  }
  if (!array && count == 1) {
    return {pointee, 0, 0};
  }
  return {pointee, static_cast<std::uint32_t>(count), offset};
}

int specificity(Type type) noexcept {
  Known* of = known_of(type);
  if (of == nullptr) {
    return 0;
  }
  const int tag = tag_of(of->die);
  if (is_class(tag)) {
    return 4;
  }
  if (is_pointer(tag) || tag == DW_TAG_array_type) {
    return 3;
  }
  Dwarf_Attribute attribute;
  Dwarf_Word encoding = 0;
  const bool character = dwarf_attr(&of->die, DW_AT_encoding, &attribute) != nullptr &&
                         dwarf_formudata(&attribute, &encoding) == 0 &&
                         (encoding == DW_ATE_signed_char || encoding == DW_ATE_unsigned_char);
  return character ? 1 : 2;
}

namespace {

// What a word that an object of a class with a vtable starts with points to.
struct Vtable {
  std::uintptr_t address;
  bool found;  // it is a vtable, of the class `type` where that is known
  Type type;
};

// Each vtable is asked about once.
const Vtable& vtable_at(Dwfl* dwfl, std::uintptr_t vtable) noexcept {
  static std::array<Vtable, 64> asked{};
  Vtable& slot = asked[(vtable >> 3) % asked.size()];
  if (slot.address == vtable && vtable != 0) {
    return slot;
  }
  Dwfl_Module* module = dwfl_addrmodule(dwfl, vtable);
  GElf_Off offset = 0;
  GElf_Sym symbol{};
  const char* name = module == nullptr ? nullptr
                                       : dwfl_module_addrinfo(module, vtable, &offset, &symbol,
                                                              nullptr, nullptr, nullptr);
  Type found = 0;
  const bool is_vtable = name != nullptr && std::strncmp(name, "_ZTV", 4) == 0;
  if (is_vtable) {
    int status = -1;
    // __cxa_demangle allocates with malloc(), which the heap does not record.
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    constexpr const char* prefix = "vtable for ";
    if (status == 0 && std::strncmp(demangled, prefix, std::strlen(prefix)) == 0) {
      // Named as the source names it, without the anonymous namespace, nor
      // the standard library's inline ones, as the names of types are.
      without_inline_namespaces(demangled);
      constexpr const char* anonymous = "(anonymous namespace)::";
      for (char* at = std::strstr(demangled, anonymous); at != nullptr;
           at = std::strstr(at, anonymous)) {
        std::memmove(at, at + std::strlen(anonymous), std::strlen(at + std::strlen(anonymous)) + 1);
      }
      found = class_named(module, demangled + std::strlen(prefix));
    }
    std::free(demangled);
  }
  slot = Vtable{vtable, is_vtable, found};
  return slot;
}

std::uintptr_t word_at(const unsigned char* bytes) noexcept {
  std::uintptr_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

Type dynamic_type(Type type, const unsigned char* object) noexcept {
  Known* of = known_of(type);
  Dwfl* dwfl = this_process();
  if (of == nullptr || dwfl == nullptr || !has_vtable(of->die)) {
    return type;
  }
  const Vtable& vtable = vtable_at(dwfl, word_at(object));
  return vtable.type != 0 ? vtable.type : type;
}

bool fits(const Layout& layout, const unsigned char* start) noexcept {
  Known* of = known_of(layout.element);
  Dwfl* dwfl = this_process();
  if (of == nullptr || dwfl == nullptr || !has_vtable(of->die)) {
    return true;
  }
  // The objects of an array are all of its element's class.
  const std::uintptr_t first = word_at(start + layout.first);
  for (std::size_t i = 1; i < layout.count; ++i) {
    if (word_at(start + layout.first + i * of->size) != first) {
      return false;
    }
  }
  return vtable_at(dwfl, first).found;
}

bool encloses(Type outer, Type inner) noexcept {
  const Known* of = known_of(outer);
  if (of == nullptr || inner == 0 || outer == inner) {
    return false;
  }
  Dwarf_Die type = of->die;
  for (int depth = 0; depth < 16; ++depth) {
    Dwarf_Die peeled;
    Dwarf_Die member;
    std::size_t start = 0;
    if (dwarf_peel_type(&type, &peeled) != 0 || !is_class(tag_of(peeled)) ||
        !member_at(peeled, 0, member, start) || !type_of(member, type)) {
      return false;
    }
    Dwarf_Die first;
    if (dwarf_peel_type(&type, &first) == 0 && first.addr == known_of(inner)->die.addr) {
      return true;
    }
  }
  return false;
}

std::size_t element_size(Type type) noexcept {
  const Known* of = known_of(type);
  return of == nullptr ? 0 : of->size;
}

Type member_pointee(const Layout& layout, std::size_t offset) noexcept {
  Known* of = known_of(layout.element);
  if (of == nullptr || offset < layout.first || of->size == 0) {
    return 0;
  }
  const std::size_t within = (offset - layout.first) % of->size;
  if (layout.count != 0 && (offset - layout.first) / of->size >= layout.count) {
    return 0;
  }
  // The members of a type point to the same types at every look: a list's
  // nodes are asked about a thousand times each.
  struct Asked {
    Type element;
    std::size_t within;
    Type pointee;
  };
  static std::array<Asked, 256> asked{};
  Asked& slot = asked[(std::size_t{layout.element} * 131 + within) % asked.size()];
  if (slot.element != layout.element || slot.within != within) {
    slot = Asked{layout.element, within, pointee_within(of->die, within)};
  }
  return slot.pointee;
}

const char* type_name(const Layout& layout) noexcept {
  static Text text;
  text = Text{};
  Known* of = known_of(layout.element);
  Dwarf_Die held;
  Node node{};
  Dwarf_Die pointer;
  Dwarf_Die object;
  if (of != nullptr && counted_in_place(of->die, held)) {
    text.add(known_name(intern(held)));
    text.add(", with its counts");
  } else if (of != nullptr && counted_apart(of->die, pointer) && type_of(pointer, object)) {
    text.add(known_name(intern(object)));
    text.add("'s counts");
  } else if (of != nullptr && node_of(of->die, node)) {
    text.add(node.kind == Standard::UnorderedMap || node.kind == Standard::UnorderedSet
                 ? "node of an "
                 : "node of a ");
    text.add(kind_name(node.kind));
  } else {
    text.add(known_name(layout.element));
  }
  if (layout.count != 0) {
    text.add("[");
    text.add_number(layout.count);
    text.add("]");
  }
  return text.c_str();
}

namespace {

struct Rows {
  std::size_t most;
  std::size_t found;
  void (*each)(const Member& member, void* argument);
  void* argument;
};

// The first row of a class, and whether all its rows are pointers.
struct Pointers {
  Member first;
  bool all;
};

void keep_first(const Member& member, void* argument) noexcept {
  auto* pointers = static_cast<Pointers*>(argument);
  if (pointers->first.size == 0) {
    pointers->first = member;
  }
  pointers->all = pointers->all && member.row == Row::Pointer;
}

// Types nest, and so do their rows, as deep as `depth` allows.
// NOLINTBEGIN(misc-no-recursion)
void rows_of(Rows& rows, Dwarf_Die type, std::size_t offset, const Text& name, int depth) noexcept;

void add_row(Rows& rows, const Member& member) noexcept {
  if (rows.found < rows.most) {
    rows.each(member, rows.argument);
  }
  ++rows.found;
}

// A smart pointer is one row, a pointer by the name the program gives it, to
// the object: a shared or weak pointer's second word, to the object's counts,
// leaves the same row.
bool smart_pointer_row(Rows& rows, Dwarf_Die& type, std::size_t offset, const Text& name,
                       int depth) noexcept {
  const std::size_t size = size_of(type);
  const bool counted = named_as(type, "shared_ptr<") || named_as(type, "weak_ptr<");
  if (name.used == 0 || (size != sizeof(void*) && !(counted && size == 2 * sizeof(void*)))) {
    return false;
  }
  Pointers inside_rows{Member{"", 0, 0, Row::Other, 0, 0, 0, SIZE_MAX}, true};
  Rows inside{3, 0, keep_first, &inside_rows};
  Text nothing;
  rows_of(inside, type, 0, nothing, depth + 1);
  const Member& first = inside_rows.first;
  if (inside.found != size / sizeof(void*) || !inside_rows.all || first.offset != 0) {
    return false;
  }
  add_row(rows, Member{name.c_str(), offset, size, Row::Pointer, first.type, 0, 0, SIZE_MAX});
  return true;
}

// Where within `type` the bytes lie that hold an object built in place.
bool storage_within(Dwarf_Die& type, std::size_t& at, int depth) noexcept {
  if (depth > 8) {
    return false;
  }
  // The first member that holds them.
  bool found = false;
  for_each_member(
      type, [&](Dwarf_Die& /*member*/, int /*tag*/, Dwarf_Die& member_type, std::size_t where) {
        Dwarf_Die peeled;
        Dwarf_Die held;
        std::size_t inner = 0;
        if (!found && dwarf_peel_type(&member_type, &peeled) == 0 && is_class(tag_of(peeled)) &&
            (raw_storage(peeled, held) || storage_within(peeled, inner, depth + 1))) {
          at = where + inner;
          found = true;
        }
      });
  return found;
}

// The rows of the bytes that hold an object built in place are the object's,
// named as it is: in make_shared's block, after the counts, the object's own.
bool in_place_rows(Rows& rows, Dwarf_Die& type, std::size_t offset, const Text& name,
                   int depth) noexcept {
  Dwarf_Die held;
  if (raw_storage(type, held)) {
    rows_of(rows, held, offset, name, depth + 1);
    return true;
  }
  // make_shared's object that is a number is a value, as a block of one is.
  Text value = name;
  Dwarf_Die peeled;
  if (counted_in_place(type, held) && value.used == 0 && dwarf_peel_type(&held, &peeled) == 0 &&
      !is_class(tag_of(peeled))) {
    value.add("value");
  }
  Dwarf_Die pointer;
  std::size_t at = 0;
  if (counted_apart(type, pointer) &&
      (member_place(type, "_M_ptr", at) || member_place(type, "__data_", at))) {
    // The counts are its base class; then the pointer to the object.
    for_each_member(
        type, [&](Dwarf_Die& /*member*/, int tag, const Dwarf_Die& member_type, std::size_t where) {
          if (tag == DW_TAG_inheritance) {
            rows_of(rows, member_type, offset + where, name, depth + 1);
          }
        });
    Text object = name;
    object.add(object.used > 0 ? ".object" : "object");
    add_row(rows, Member{object.c_str(), offset + at, sizeof(void*), Row::Pointer,
                         pointee_within(pointer, 0), 0, 0, SIZE_MAX});
    return true;
  }
  if (!counted_in_place(type, held)) {
    return false;
  }
  // The counts are its base class; the object lies in the bytes of a member's.
  for_each_member(
      type, [&](Dwarf_Die& /*member*/, int tag, const Dwarf_Die& member_type, std::size_t where) {
        if (tag == DW_TAG_inheritance) {
          rows_of(rows, member_type, offset + where, name, depth + 1);
        }
      });
  // libc++ keeps the object in bytes of its own, named so.
  if (storage_within(type, at, depth) || member_place(type, "__storage_", at)) {
    rows_of(rows, held, offset + at, value, depth + 1);
  }
  return true;
}

// A tuple's elements inline, by the index get<> takes, in the order they lie
// in it: get<0>(t).
bool tuple_rows(Rows& rows, Dwarf_Die& type, std::size_t offset, const Text& name) noexcept {
  std::array<Element, 16> elements{};
  const std::size_t count = tuple_elements(type, elements.data(), elements.size());
  if (count == 0) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    Text inner;
    inner.add("get<");
    inner.add_number(elements[i].index);
    inner.add(">(");
    inner.add(name.used > 0 ? name.c_str() : "tuple");
    inner.add(")");
    rows_of(rows, elements[i].type, offset + elements[i].at, inner, 1);
  }
  return true;
}

// A standard type that its library's rule knows is one row, or, for the
// counts of a shared object, two: its owners and its weak pointers.
bool standard_rows(Rows& rows, Dwarf_Die& type, std::size_t offset, const Text& name) noexcept {
  const Standard kind = standard_kind(type);
  Rule rule{};
  if (kind == Standard::None || kind == Standard::Array) {
    return false;
  }
  if (kind == Standard::Tuple) {
    return tuple_rows(rows, type, offset, name);
  }
  if (kind == Standard::Unknown || !rule_for(type, kind, rule)) {
    Text note;
    if (name.used > 0) {
      note.add(name.c_str());
      note.add(" is a ");
    }
    note.add(known_name(intern(type)));
    note.add(kind == Standard::Unknown ? ", drawn by its members: no rule for it"
                                       : ", drawn by its members: not as its rule expects");
    add_row(rows, Member{note.c_str(), offset, 0, Row::Note, 0, 0, 0, SIZE_MAX});
    return false;
  }
  if (kind == Standard::Counts) {
    Rule owners = rule;
    owners.kind = Standard::Owners;
    Rule weak = rule;
    weak.kind = Standard::WeakOwners;
    add_row(rows, Member{"owners", offset + rule.words[0], rule.element_size, Row::Value, 0,
                         keep_rule(owners), offset, SIZE_MAX});
    add_row(rows, Member{"weak", offset + rule.words[1], rule.element_size, Row::Value, 0,
                         keep_rule(weak), offset, SIZE_MAX});
    return true;
  }
  Text own = name;
  if (own.used == 0) {
    own.add(kind_name(kind));
  }
  const Row row = kind == Standard::SharedPointer ? Row::Shared
                  : kind == Standard::WeakPointer ? Row::Weak
                                                  : Row::Summary;
  const std::size_t first = rule.first == SIZE_MAX ? SIZE_MAX : offset + rule.first;
  add_row(rows, Member{own.c_str(), offset, size_of(type), row, intern(type), keep_rule(rule),
                       offset, first});
  return true;
}

// A node of a list, a map, a set or an unordered container: the library's
// links to the other nodes are one row, then its value, a map's as its key
// and its value.
bool node_rows(Rows& rows, Dwarf_Die& type, std::size_t offset, const Text& name,
               int depth) noexcept {
  Node node{};
  if (!node_of(type, node)) {
    return false;
  }
  const auto named = [&name](const char* part) {
    Text inner = name;
    if (inner.used > 0) {
      inner.add(".");
    }
    inner.add(part);
    return inner;
  };
  if (node.at > 0) {
    const Text links = named("links");
    // A list's links draw its next, in the order it keeps.
    add_row(rows, Member{links.c_str(), offset, node.at, Row::Link, 0, 0, 0,
                         node.next == SIZE_MAX ? SIZE_MAX : offset + node.next});
  }
  std::size_t key = 0;
  std::size_t value = 0;
  Dwarf_Die key_type;
  Dwarf_Die value_type;
  if (node.pair && member_place(node.value, "first", key) &&
      member_place(node.value, "second", value) && type_at_path(node.value, "first", key_type) &&
      type_at_path(node.value, "second", value_type)) {
    rows_of(rows, key_type, offset + node.at + key, named("key"), depth + 1);
    rows_of(rows, value_type, offset + node.at + value, named("value"), depth + 1);
  } else {
    rows_of(rows, node.value, offset + node.at, named("value"), depth + 1);
  }
  return true;
}

void class_rows(Rows& rows, Dwarf_Die& type, std::size_t offset, const Text& name,
                int depth) noexcept {
  // A std::array's elements are its own, as the program names them: a[0].
  const bool array = standard_kind(type) == Standard::Array;
  for_each_member(type,
                  [&](Dwarf_Die& member, int tag, const Dwarf_Die& member_type, std::size_t where) {
                    // A base class's members are the class's own.
                    Text inner = name;
                    if (tag == DW_TAG_member && !array) {
                      const char* member_name = name_of(member);
                      if (inner.used > 0) {
                        inner.add(".");
                      }
                      inner.add(member_name != nullptr ? member_name : "?");
                    }
                    rows_of(rows, member_type, offset + where, inner, depth + 1);
                  });
}

void array_rows(Rows& rows, Dwarf_Die& array, std::size_t offset, const Text& name,
                int depth) noexcept {
  Dwarf_Die element;
  const std::size_t each_size = type_of(array, element) ? size_of(element) : 0;
  if (each_size == 0) {
    return;
  }
  const std::size_t count = size_of(array) / each_size;
  for (std::size_t i = 0; i < count && rows.found < rows.most; ++i) {
    Text inner = name;
    inner.add("[");
    inner.add_number(i);
    inner.add("]");
    rows_of(rows, element, offset + i * each_size, inner, depth + 1);
  }
}

void rows_of(Rows& rows, Dwarf_Die type, std::size_t offset, const Text& name, int depth) noexcept {
  Dwarf_Die peeled;
  if (depth > 8 || dwarf_peel_type(&type, &peeled) != 0) {
    return;
  }
  const int tag = tag_of(peeled);
  if (is_class(tag)) {
    if (!node_rows(rows, peeled, offset, name, depth) &&
        !standard_rows(rows, peeled, offset, name) &&
        !in_place_rows(rows, peeled, offset, name, depth) &&
        !smart_pointer_row(rows, peeled, offset, name, depth)) {
      class_rows(rows, peeled, offset, name, depth);
    }
    return;
  }
  if (tag == DW_TAG_array_type) {
    array_rows(rows, peeled, offset, name, depth);
    return;
  }
  const Row row = is_pointer(tag)                                             ? Row::Pointer
                  : tag == DW_TAG_base_type || tag == DW_TAG_enumeration_type ? Row::Value
                                                                              : Row::Other;
  add_row(rows, Member{name.c_str(), offset, size_of(peeled), row, intern(peeled), 0, 0, SIZE_MAX});
}
// NOLINTEND(misc-no-recursion)

void ignore(const Member& /*member*/, void* /*argument*/) noexcept {}

}  // namespace

std::size_t members_of(const Layout& layout, std::size_t most,
                       void (*each)(const Member& member, void* argument),
                       void* argument) noexcept {
  Known* of = known_of(layout.element);
  if (of == nullptr) {
    return 0;
  }
  if (layout.count == 0) {
    Rows rows{most, 0, each, argument};
    // A block of one number or pointer is one row, its value.
    Text name;
    if (!is_class(tag_of(of->die))) {
      name.add("value");
    }
    rows_of(rows, of->die, 0, name, 0);
    return rows.found;
  }
  // The rows of one element, counted once, stand for every element's: named
  // as one, as an element that is a smart pointer is one row.
  Rows one{SIZE_MAX, 0, ignore, nullptr};
  Text element;
  element.add("[0]");
  rows_of(one, of->die, 0, element, 0);
  Rows rows{most, 0, each, argument};
  for (std::size_t i = 0; i < layout.count && rows.found < most; ++i) {
    Text name;
    name.add("[");
    name.add_number(i);
    name.add("]");
    rows_of(rows, of->die, layout.first + i * of->size, name, 0);
  }
  return one.found * layout.count;
}

bool standard_value(const Member& member, const unsigned char* block, Reader read, char* text,
                    std::size_t size, char* beside, std::size_t beside_size) noexcept {
  const Rule* rule = kept_rule(member.rule);
  const Known* object = known_of(member.type);
  if (rule == nullptr) {
    return false;
  }
  Text value;
  Text next_to;
  const std::size_t object_size = object != nullptr ? object->size : member.size;
  if (!rule_value(*rule, block + member.object, object_size, read, value, next_to)) {
    return false;
  }
  static_cast<void>(std::snprintf(text, size, "%s", value.c_str()));
  static_cast<void>(std::snprintf(beside, beside_size, "%s", next_to.c_str()));
  return true;
}

namespace {

// The row of a standard object that holds a word, found among the rows.
struct Holding {
  std::size_t within;
  Text name;
  std::uint16_t rule;
  std::size_t object;
};

void find_holding(const Member& member, void* argument) noexcept {
  auto* holding = static_cast<Holding*>(argument);
  if (member.rule != 0 && member.offset <= holding->within &&
      holding->within < member.offset + member.size) {
    holding->name = Text{};
    holding->name.add(member.name);
    holding->rule = member.rule;
    holding->object = member.object;
  }
}

}  // namespace

Points points_of(Type type, std::size_t within, const unsigned char* word) noexcept {
  Known* of = known_of(type);
  if (of == nullptr) {
    return {Pointed::Nothing, "", 0, false};
  }
  // A type's rows are the same at every look: each word is asked about once.
  struct Asked {
    Type type;
    std::size_t within;
    Holding holding;
  };
  static std::array<Asked, 64> asked{};
  Asked& slot = asked[(std::size_t{type} * 131 + within) % asked.size()];
  if (slot.type != type || slot.within != within) {
    slot = Asked{type, within, Holding{within, Text{}, 0, 0}};
    Rows rows{SIZE_MAX, 0, find_holding, &slot.holding};
    Text name;
    rows_of(rows, of->die, 0, name, 0);
  }
  const Holding& holding = slot.holding;
  const Rule* rule = kept_rule(holding.rule);
  if (rule == nullptr) {
    return {Pointed::Nothing, "", 0, false};
  }
  const bool whole =
      holding.object == 0 && std::strcmp(holding.name.c_str(), kind_name(rule->kind)) == 0;
  const unsigned char* object = word - (within - holding.object);
  const std::size_t at = within - holding.object;
  std::uintptr_t start = 0;
  std::uintptr_t finish = 0;
  std::memcpy(&start, word, sizeof start);
  if (rule->kind == Standard::Vector && at == rule->words[0]) {
    std::memcpy(&finish, object + rule->words[1], sizeof finish);
    const std::size_t made = finish >= start ? (finish - start) / rule->element_size : 0;
    return {Pointed::Elements, holding.name.c_str(), made, whole};
  }
  const bool text =
      rule->libcxx ? at == 2 * sizeof(void*) && (object[0] & 1U) != 0 : at == rule->words[0];
  if (rule->kind == Standard::String && text) {
    return {Pointed::Text, holding.name.c_str(), 0, whole};
  }
  if (at == rule->buckets) {
    return {Pointed::Buckets, holding.name.c_str(), 0, whole};
  }
  return {Pointed::Nothing, "", 0, false};
}

bool links_at(const Layout& layout, std::size_t offset) noexcept {
  Known* of = known_of(layout.element);
  if (of == nullptr || layout.count != 0) {
    return false;
  }
  // Where each type's value starts, 0 for a type that is no node.
  struct Asked {
    Type type;
    std::size_t at;
  };
  static std::array<Asked, 64> asked{};
  Asked& slot = asked[layout.element % asked.size()];
  if (slot.type != layout.element) {
    Node node{};
    slot = Asked{layout.element, node_of(of->die, node) ? node.at : 0};
  }
  return offset < slot.at;
}

std::uintptr_t next_in_order(const Layout& layout, const unsigned char* node,
                             Reader read) noexcept {
  Known* of = known_of(layout.element);
  if (of == nullptr || layout.count != 0) {
    return 0;
  }
  // Where each type's links to its parent and children are, once.
  struct Asked {
    Type type;
    Node node;
  };
  static std::array<Asked, 32> asked{};
  Asked& slot = asked[layout.element % asked.size()];
  if (slot.type != layout.element) {
    Node found{};
    slot = Asked{layout.element, node_of(of->die, found) ? found : Node{}};
    if (slot.node.kind != Standard::Map && slot.node.kind != Standard::Set) {
      slot.node.parent = SIZE_MAX;
    }
  }
  const Node& links = slot.node;
  if (links.parent == SIZE_MAX) {
    return 0;
  }
  const auto word = [](const unsigned char* bytes, std::size_t at) {
    std::uintptr_t value = 0;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
  };
  // The least of its right subtree, or the first above it of which it is in
  // the left subtree; a tree's top links to the container, no node of the heap's.
  std::uintptr_t at = word(node, links.right);
  if (at != 0) {
    for (int depth = 0; depth < 64; ++depth) {
      const unsigned char* below = read(at, of->size);
      if (below == nullptr) {
        return 0;
      }
      const std::uintptr_t left = word(below, links.left);
      if (left == 0) {
        return at;
      }
      at = left;
    }
    return 0;
  }
  at = reinterpret_cast<std::uintptr_t>(node);
  const unsigned char* here = node;
  for (int depth = 0; depth < 64; ++depth) {
    const std::uintptr_t parent = word(here, links.parent);
    const unsigned char* above = read(parent, of->size);
    if (above == nullptr) {
      return 0;
    }
    if (word(above, links.right) != at) {
      return parent;
    }
    at = parent;
    here = above;
  }
  return 0;
}

void quoted_text(const unsigned char* bytes, std::size_t length, char* text, std::size_t size,
                 char* beside, std::size_t beside_size) noexcept {
  Text value;
  Text next_to;
  quote(bytes, length, value, next_to);
  static_cast<void>(std::snprintf(text, size, "%s", value.c_str()));
  static_cast<void>(std::snprintf(beside, beside_size, "%s", next_to.c_str()));
}

const char* pointed_name(Pointed to, const char* name) noexcept {
  static Text text;
  text = Text{};
  if (to == Pointed::Text) {
    text.add("the text of ");
    text.add(name);
    return text.c_str();
  }
  text.add(name);
  const std::size_t length = std::strlen(name);
  text.add(length > 0 && name[length - 1] == 's' ? "'" : "'s");
  text.add(to == Pointed::Buckets ? " buckets" : " elements");
  return text.c_str();
}

bool value_of(const Member& member, const unsigned char* bytes, char* text,
              std::size_t size) noexcept {
  Known* of = known_of(member.type);
  if (of == nullptr || member.row != Row::Value || member.size == 0 || member.size > 8) {
    return false;
  }
  Dwarf_Attribute attribute;
  Dwarf_Word encoding = DW_ATE_signed;  // an enumeration's values, as numbers
  if (tag_of(of->die) == DW_TAG_base_type &&
      (dwarf_attr(&of->die, DW_AT_encoding, &attribute) == nullptr ||
       dwarf_formudata(&attribute, &encoding) != 0)) {
    return false;
  }
  std::uint64_t raw = 0;
  std::memcpy(&raw, bytes, member.size);
  const unsigned bits = 8 * static_cast<unsigned>(member.size);
  const std::int64_t signed_value =
      bits == 64 ? static_cast<std::int64_t>(raw)
                 : static_cast<std::int64_t>(raw << (64 - bits)) >> (64 - bits);
  int written = -1;
  switch (encoding) {
    case DW_ATE_boolean:
      written = std::snprintf(text, size, "%s", raw != 0 ? "true" : "false");
      break;
    case DW_ATE_float:
      if (member.size == sizeof(float)) {
        float value = 0;
        std::memcpy(&value, bytes, sizeof value);
        written = std::snprintf(text, size, "%g", static_cast<double>(value));
      } else if (member.size == sizeof(double)) {
        double value = 0;
        std::memcpy(&value, bytes, sizeof value);
        written = std::snprintf(text, size, "%g", value);
      }
      break;
    case DW_ATE_signed_char:
    case DW_ATE_unsigned_char:
      written = raw >= 0x20 && raw < 0x7f && member.size == 1
                    ? std::snprintf(text, size, "'%c'", static_cast<char>(raw))
                    : std::snprintf(text, size, "%lld", static_cast<long long>(signed_value));
      break;
    case DW_ATE_unsigned:
    case DW_ATE_UTF:
      written = std::snprintf(text, size, "%llu", static_cast<unsigned long long>(raw));
      break;
    case DW_ATE_signed:
      written = std::snprintf(text, size, "%lld", static_cast<long long>(signed_value));
      break;
    default:
      break;
  }
  return written > 0;
}

#else

Layout layout_of(Type /*pointee*/, std::size_t /*size*/, std::size_t /*offset*/,
                 bool /*array*/) noexcept {
  return {0, 0, 0};
}
int specificity(Type /*type*/) noexcept { return 0; }
std::size_t element_size(Type /*type*/) noexcept { return 0; }
bool encloses(Type /*outer*/, Type /*inner*/) noexcept { return false; }
Type dynamic_type(Type type, const unsigned char* /*object*/) noexcept { return type; }
bool fits(const Layout& /*layout*/, const unsigned char* /*start*/) noexcept { return true; }
Type member_pointee(const Layout& /*layout*/, std::size_t /*offset*/) noexcept { return 0; }
const char* type_name(const Layout& /*layout*/) noexcept { return "?"; }
std::size_t members_of(const Layout& /*layout*/, std::size_t /*most*/,
                       void (* /*each*/)(const Member& member, void* argument),
                       void* /*argument*/) noexcept {
  return 0;
}
bool value_of(const Member& /*member*/, const unsigned char* /*bytes*/, char* /*text*/,
              std::size_t /*size*/) noexcept {
  return false;
}
bool standard_value(const Member& /*member*/, const unsigned char* /*block*/, Reader /*read*/,
                    char* /*text*/, std::size_t /*size*/, char* /*beside*/,
                    std::size_t /*beside_size*/) noexcept {
  return false;
}
bool links_at(const Layout& /*layout*/, std::size_t /*offset*/) noexcept { return false; }
std::uintptr_t next_in_order(const Layout& /*layout*/, const unsigned char* /*node*/,
                             Reader /*read*/) noexcept {
  return 0;
}
Points points_of(Type /*type*/, std::size_t /*within*/, const unsigned char* /*word*/) noexcept {
  return {Pointed::Nothing, "", 0, false};
}
const char* pointed_name(Pointed /*to*/, const char* /*name*/) noexcept { return ""; }
void quoted_text(const unsigned char* /*bytes*/, std::size_t /*length*/, char* text,
                 std::size_t size, char* beside, std::size_t beside_size) noexcept {
  static_cast<void>(std::snprintf(text, size, "%s", ""));
  static_cast<void>(std::snprintf(beside, beside_size, "%s", ""));
}

#endif

}  // namespace checking_allocator
