#include "dead_places.hpp"

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <dwarf.h>
#include <elfutils/libdw.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "library_types.hpp"
#include "system/mapped.hpp"
#include "type_reading.hpp"
#include "variables.hpp"
#endif

namespace checking_allocator {

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW

namespace {

// What an object of a type holds that may become a dead place, found once
// for each type: a vector or an optional at a fixed place in it, through its
// members, bases and array elements; or a pointer, a reference or a shared
// pointer to a class, whose object may hold them in turn.
enum class Kind : unsigned char { Vector, Optional, Deque, Pointer };
struct Entry {
  Kind kind;
  std::size_t at;
  // A vector's first element, its end and its storage's end; an optional's
  // flag of whether it holds a value, and that value; a deque's first
  // element and the start of its buffer, and its end and its buffer's end.
  std::array<std::size_t, 4> words;
  std::size_t size;  // an optional's value's size; a deque's: where its last buffer's end is
  Type pointee;
};

struct OfType {
  bool read;
  std::uint32_t first;  // in `entries`
  std::uint32_t count;
};

Mapped<OfType> of_types;  // by Type
Mapped<Entry> entries;

constexpr std::size_t most_entries = 32;  // of a type
constexpr int most_depth = 6;             // of members within members
constexpr std::size_t most_elements = 16;

struct Found {
  std::array<Entry, most_entries> entries;
  std::size_t count;
};

void add(Found& found, const Entry& entry) noexcept {
  if (found.count < found.entries.size()) {
    found.entries[found.count++] = entry;
  }
}

// A pointer's or a reference's target, where it is a class.
bool class_pointed_to(Dwarf_Die& pointer, Dwarf_Die& target) noexcept {
  Dwarf_Die pointee;
  return type_of(pointer, pointee) && dwarf_peel_type(&pointee, &target) == 0 &&
         is_class(tag_of(target)) && size_of(target) > 0;
}

void walk(Dwarf_Die type, std::size_t at, int depth, Found& found) noexcept;

// A deque of libstdc++ keeps its elements in buffers of a fixed size, from
// its start's place in the first to its finish's in the last: the first
// buffer's slots before its start and the last one's past its finish are
// dead, as pop_front() and pop_back() leave them. libc++'s is not read.
bool deque_entry(Dwarf_Die& type, std::size_t at, Found& found) noexcept {
  const char* name = name_of(type);
  Entry entry{Kind::Deque, at, {}, 0, 0};
  if (name == nullptr || std::strncmp(name, "deque<", std::strlen("deque<")) != 0 ||
      !member_place(type, "_M_impl._M_start._M_cur", entry.words[0]) ||
      !member_place(type, "_M_impl._M_start._M_first", entry.words[1]) ||
      !member_place(type, "_M_impl._M_finish._M_cur", entry.words[2]) ||
      !member_place(type, "_M_impl._M_finish._M_first", entry.words[3]) ||
      !member_place(type, "_M_impl._M_finish._M_last", entry.size)) {
    return false;
  }
  add(found, entry);
  return true;
}

// NOLINTBEGIN(misc-no-recursion): members nest, as deep as most_depth allows
void walk_members(Dwarf_Die& type, std::size_t at, int depth, Found& found) noexcept {
  for_each_member(type,
                  [&](Dwarf_Die& /*member*/, int /*tag*/, const Dwarf_Die& member_type,
                      std::size_t where) { walk(member_type, at + where, depth + 1, found); });
}

void walk_elements(Dwarf_Die& array, std::size_t at, int depth, Found& found) noexcept {
  Dwarf_Die element;
  Dwarf_Die peeled;
  if (!type_of(array, element) || dwarf_peel_type(&element, &peeled) != 0) {
    return;
  }
  const std::size_t size = size_of(peeled);
  const std::size_t whole = size_of(array);
  if (size == 0) {
    return;
  }
  // An element that holds nothing of note spares the rest a walk.
  const std::size_t before = found.count;
  walk(peeled, at, depth + 1, found);
  for (std::size_t i = 1; found.count > before && i < whole / size && i < most_elements; ++i) {
    walk(peeled, at + i * size, depth + 1, found);
  }
}

void walk_standard(Dwarf_Die& type, Standard kind, std::size_t at, int depth,
                   Found& found) noexcept {
  Rule rule{};
  switch (kind) {
    case Standard::Vector:
      if (rule_for(type, kind, rule)) {
        add(found, Entry{Kind::Vector, at, {rule.words[0], rule.words[1], rule.words[2], 0}, 0, 0});
      }
      return;
    case Standard::Optional:
      if (rule_for(type, kind, rule)) {
        add(found,
            Entry{Kind::Optional, at, {rule.words[0], rule.words[1], 0, 0}, rule.element_size, 0});
      }
      return;
    case Standard::SharedPointer: {
      Dwarf_Die pointer;
      Dwarf_Die target;
      if (rule_for(type, kind, rule) &&
          (type_at_path(type, "_M_ptr", pointer) || type_at_path(type, "__ptr_", pointer)) &&
          class_pointed_to(pointer, target)) {
        add(found, Entry{Kind::Pointer, at + rule.words[0], {}, 0, intern_type(target)});
      }
      return;
    }
    // What the library keeps apart from them, and what a rule knows, holds
    // nothing it leaves dead; a weak pointer's object may be gone.
    case Standard::String:
    case Standard::WeakPointer:
    case Standard::Counts:
    case Standard::List:
    case Standard::Map:
    case Standard::Set:
    case Standard::UnorderedMap:
    case Standard::UnorderedSet:
    case Standard::Owners:
    case Standard::WeakOwners:
      return;
    default:
      // An array, a tuple, and a type with no rule, as a priority queue with
      // its vector inside or a queue with its deque.
      if (!deque_entry(type, at, found)) {
        walk_members(type, at, depth, found);
      }
  }
}

void walk(Dwarf_Die type, std::size_t at, int depth, Found& found) noexcept {
  Dwarf_Die peeled;
  if (depth > most_depth || dwarf_peel_type(&type, &peeled) != 0) {
    return;
  }
  const int tag = tag_of(peeled);
  Dwarf_Die target;
  if (is_pointer(tag)) {
    if (class_pointed_to(peeled, target)) {
      add(found, Entry{Kind::Pointer, at, {}, 0, intern_type(target)});
    }
  } else if (tag == DW_TAG_array_type) {
    walk_elements(peeled, at, depth, found);
  } else if (is_class(tag) && tag != DW_TAG_union_type) {
    walk_standard(peeled, standard_kind(peeled), at, depth, found);
  }
}
// NOLINTEND(misc-no-recursion)

const OfType* of_type(Type type) noexcept {
  if (type == 0 || !of_types.reserve(std::size_t{type} + 1)) {
    return nullptr;
  }
  OfType& of = of_types[type];
  Dwarf_Die die;
  if (!of.read && die_of(type, die)) {
    static Found found;
    found.count = 0;
    walk(die, 0, 0, found);
    of.first = static_cast<std::uint32_t>(entries.size());
    for (std::size_t i = 0; i < found.count && entries.push(found.entries[i]); ++i) {
      ++of.count;
    }
  }
  of.read = true;
  return &of;
}

std::uintptr_t word_at(const unsigned char* bytes) noexcept {
  std::uintptr_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

struct Finding {
  Reader read;
  DeadPlace* places;
  std::size_t most;
  std::size_t count;
};

void add_place(Finding& finding, const DeadPlace& place) noexcept {
  if (finding.count < finding.most && place.start < place.end) {
    finding.places[finding.count++] = place;
  }
}

std::uintptr_t word_of(const unsigned char* object, const Entry& entry, std::size_t at) noexcept {
  return word_at(object + entry.at + at);
}

// A vector's storage past its size.
void vector_place(const Entry& entry, const unsigned char* object, std::size_t size,
                  Finding& finding) noexcept {
  if (entry.at + entry.words[2] + sizeof(std::uintptr_t) <= size) {
    const std::uintptr_t first = word_of(object, entry, entry.words[0]);
    const std::uintptr_t end = word_of(object, entry, entry.words[1]);
    const std::uintptr_t storage_end = word_of(object, entry, entry.words[2]);
    if (first != 0 && first <= end && end <= storage_end) {
      const auto owner = reinterpret_cast<std::uintptr_t>(object) + entry.at;
      add_place(finding, DeadPlace{end, storage_end, first, owner,
                                   owner + entry.words[2] + sizeof(std::uintptr_t)});
    }
  }
}

// A deque's first buffer before its first element, and its last buffer past its end.
void deque_places(const Entry& entry, const unsigned char* object, std::size_t size,
                  Finding& finding) noexcept {
  if (entry.at + std::max(entry.size, entry.words[3]) + sizeof(std::uintptr_t) > size) {
    return;
  }
  const std::uintptr_t first = word_of(object, entry, entry.words[0]);
  const std::uintptr_t first_buffer = word_of(object, entry, entry.words[1]);
  const std::uintptr_t end = word_of(object, entry, entry.words[2]);
  const std::uintptr_t last_buffer = word_of(object, entry, entry.words[3]);
  const std::uintptr_t last_end = word_of(object, entry, entry.size);
  const auto owner = reinterpret_cast<std::uintptr_t>(object) + entry.at;
  const std::uintptr_t owner_end = owner + entry.size + sizeof(std::uintptr_t);
  if (first_buffer != 0 && first_buffer <= first) {
    add_place(finding, DeadPlace{first_buffer, first, first_buffer, owner, owner_end});
  }
  if (last_buffer != 0 && end <= last_end) {
    add_place(finding, DeadPlace{end, last_end, last_buffer, owner, owner_end});
  }
}

// An empty optional's value.
void optional_place(const Entry& entry, const unsigned char* object, std::size_t size,
                    Finding& finding) noexcept {
  if (entry.at + entry.words[1] + entry.size <= size && entry.at + entry.words[0] < size &&
      object[entry.at + entry.words[0]] == 0) {
    const auto owner = reinterpret_cast<std::uintptr_t>(object) + entry.at;
    const std::uintptr_t value = owner + entry.words[1];
    const std::uintptr_t end = value + entry.size;
    add_place(finding, DeadPlace{value, end, 0, owner, std::max(end, owner + entry.words[0] + 1)});
  }
}

// The dead places of an object of `type` at `object`, `size` bytes of it
// there to read; with `follow`, those of the objects its pointers point to too.
// NOLINTNEXTLINE(misc-no-recursion): once, for what a pointer points to
void find_in(Type type, const unsigned char* object, std::size_t size, bool follow,
             Finding& finding) noexcept {
  // Copied: the type a pointer points to may grow the records as it is read.
  const OfType* of = of_type(type);
  const OfType these = of == nullptr ? OfType{} : *of;
  for (std::uint32_t i = 0; i < these.count; ++i) {
    const Entry entry = entries[these.first + i];
    const std::size_t pointee_size = element_size(entry.pointee);
    switch (entry.kind) {
      case Kind::Vector:
        vector_place(entry, object, size, finding);
        break;
      case Kind::Deque:
        deque_places(entry, object, size, finding);
        break;
      case Kind::Optional:
        optional_place(entry, object, size, finding);
        break;
      case Kind::Pointer:
        if (follow && entry.at + sizeof(std::uintptr_t) <= size && pointee_size > 0) {
          const unsigned char* pointed = finding.read(word_at(object + entry.at), pointee_size);
          if (pointed != nullptr) {
            find_in(entry.pointee, pointed, pointee_size, false, finding);
          }
        }
        break;
    }
  }
}

void find_in_variable(const LocalVariable& variable, void* argument) noexcept {
  if (variable.address != nullptr) {
    find_in(variable.type, variable.address, variable.size, true, *static_cast<Finding*>(argument));
  }
}

}  // namespace

std::size_t dead_places_at_trap(std::uintptr_t stack_pointer, Reader read, Unoptimized unoptimized,
                                DeadPlace* places, std::size_t most) noexcept {
  constexpr std::size_t most_frames = 64;
  static std::array<LiveFrame, most_frames> frames{};
  const std::size_t count = frames_at_trap(frames.data(), frames.size(), stack_pointer);
  Finding finding{read, places, most, 0};
  for (std::size_t i = 0; i < count; ++i) {
    if (unoptimized(reinterpret_cast<std::uintptr_t>(frames[i].instruction))) {
      variables_in(frames[i], find_in_variable, &finding);
    }
  }
  return finding.count;
}

#else

std::size_t dead_places_at_trap(std::uintptr_t /*stack_pointer*/, Reader /*read*/,
                                Unoptimized /*unoptimized*/, DeadPlace* /*places*/,
                                std::size_t /*most*/) noexcept {
  return 0;
}

#endif

}  // namespace checking_allocator
