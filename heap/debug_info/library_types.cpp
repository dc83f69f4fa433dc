#include "library_types.hpp"

#ifdef CHECKING_ALLOCATOR_WITH_LIBDW
#include <dwarf.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace checking_allocator {

namespace {

// Whether the class is declared in the namespace std, or in one of the
// library's namespaces inside it.
bool in_std(Dwarf_Die& type) noexcept {
  Dwarf_Die* scopes = nullptr;
  const int count = dwarf_getscopes_die(&type, &scopes);
  bool found = false;
  for (int i = 0; i < count && !found; ++i) {
    const char* name = tag_of(scopes[i]) == DW_TAG_namespace ? name_of(scopes[i]) : nullptr;
    found = name != nullptr && std::strcmp(name, "std") == 0;
  }
  std::free(scopes);
  return found;
}

bool starts(const char* name, const char* start) noexcept {
  return std::strncmp(name, start, std::strlen(start)) == 0;
}

struct Named {
  const char* start;  // the template's name, "vector<"
  // cppcheck-suppress unusedStructMember ; read through find_if
  Standard kind;
};

constexpr std::array<Named, 18> named{{
    {"vector<", Standard::Vector},
    {"basic_string<", Standard::String},
    {"shared_ptr<", Standard::SharedPointer},
    {"weak_ptr<", Standard::WeakPointer},
    {"_Sp_counted_base<", Standard::Counts},
    {"__shared_weak_count", Standard::Counts},
    {"list<", Standard::List},
    {"map<", Standard::Map},
    {"multimap<", Standard::Map},
    {"set<", Standard::Set},
    {"multiset<", Standard::Set},
    {"unordered_map<", Standard::UnorderedMap},
    {"unordered_multimap<", Standard::UnorderedMap},
    {"unordered_set<", Standard::UnorderedSet},
    {"unordered_multiset<", Standard::UnorderedSet},
    {"optional<", Standard::Optional},
    {"array<", Standard::Array},
    {"tuple<", Standard::Tuple},
}};

// The standard library's templates that a learner names, whose rules this
// file has not: drawn by their members, and the page says so.
constexpr std::array<const char*, 11> unlisted{
    "deque<",    "forward_list<", "priority_queue<", "queue<",    "stack<", "variant<",
    "function<", "any",           "bitset<",         "valarray<", "span<"};

// A data member of `type`, or of a base class or an anonymous member of it,
// by name, with its type and place.
// NOLINTNEXTLINE(misc-no-recursion): bases nest, as deep as `depth` allows
bool find_member(Dwarf_Die& type, const char* wanted, Dwarf_Die& found, std::size_t& at,
                 int depth) noexcept {
  Dwarf_Die member;
  if (depth > 8 || dwarf_child(&type, &member) != 0) {
    return false;
  }
  do {
    const int tag = tag_of(member);
    Dwarf_Word where = 0;
    Dwarf_Die member_type;
    Dwarf_Die peeled;
    if (!placed_member(member, where, member_type) || dwarf_peel_type(&member_type, &peeled) != 0) {
      // A member of a union has no place: it is at its start.
      if (tag != DW_TAG_member || !type_of(member, member_type) ||
          dwarf_peel_type(&member_type, &peeled) != 0) {
        continue;
      }
      where = 0;
    }
    const char* name = name_of(member);
    if (tag == DW_TAG_member && name != nullptr && std::strcmp(name, wanted) == 0) {
      found = peeled;
      at = static_cast<std::size_t>(where);
      return true;
    }
    std::size_t inner = 0;
    if ((tag == DW_TAG_inheritance || name == nullptr) && is_class(tag_of(peeled)) &&
        find_member(peeled, wanted, found, inner, depth + 1)) {
      at = static_cast<std::size_t>(where) + inner;
      return true;
    }
  } while (dwarf_siblingof(&member, &member) == 0);
  return false;
}

// The place of the member at the end of a path, "_M_impl._M_start", and its type.
bool path_at(Dwarf_Die type, const char* path, std::size_t& at, Dwarf_Die& last) noexcept {
  at = 0;
  std::array<char, 64> part{};
  for (const char* from = path; *from != '\0';) {
    const char* dot = std::strchr(from, '.');
    const std::size_t length = dot == nullptr ? std::strlen(from) : std::size_t(dot - from);
    if (length >= part.size()) {
      return false;
    }
    std::memcpy(part.data(), from, length);
    part[length] = '\0';
    std::size_t inner = 0;
    if (!find_member(type, part.data(), last, inner, 0)) {
      return false;
    }
    at += inner;
    type = last;
    from += length + (dot == nullptr ? 0 : 1);
  }
  return true;
}

// The place of a member by libstdc++'s path or else by libc++'s, and which.
bool either_at(const Dwarf_Die& type, const char* libstdcxx, const char* libcxx, std::size_t& at,
               Dwarf_Die& last, bool& by_libcxx) noexcept {
  by_libcxx = false;
  if (path_at(type, libstdcxx, at, last)) {
    return true;
  }
  by_libcxx = true;
  return path_at(type, libcxx, at, last);
}

// The type a template is made for: its first type argument.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the template, then its argument
bool first_argument(Dwarf_Die& type, Dwarf_Die& argument) noexcept {
  Dwarf_Die parameter;
  if (dwarf_child(&type, &parameter) != 0) {
    return false;
  }
  do {
    Dwarf_Die found;
    if (tag_of(parameter) == DW_TAG_template_type_parameter && type_of(parameter, found)) {
      return dwarf_peel_type(&found, &argument) == 0;
    }
  } while (dwarf_siblingof(&parameter, &parameter) == 0);
  return false;
}

// Whether a template's first type argument is const, as a map's key is in
// the pair of its node.
bool const_first(Dwarf_Die& type) noexcept {
  Dwarf_Die parameter;
  if (dwarf_child(&type, &parameter) != 0) {
    return false;
  }
  do {
    Dwarf_Die argument;
    if (tag_of(parameter) == DW_TAG_template_type_parameter) {
      return type_of(parameter, argument) && tag_of(argument) == DW_TAG_const_type;
    }
  } while (dwarf_siblingof(&parameter, &parameter) == 0);
  return false;
}

// Two words of one library, each a pointer or each a number.
bool two_words(Dwarf_Die& type, const std::array<const char*, 4>& paths, bool pointers,
               Rule& rule) noexcept {
  Dwarf_Die first;
  Dwarf_Die second;
  const auto kind_of = [pointers](Dwarf_Die& die) {
    return pointers ? is_pointer(tag_of(die)) : tag_of(die) == DW_TAG_base_type;
  };
  if (!either_at(type, paths[0], paths[1], rule.words[0], first, rule.libcxx) ||
      !path_at(type, rule.libcxx ? paths[3] : paths[2], rule.words[1], second) || !kind_of(first) ||
      !kind_of(second)) {
    return false;
  }
  rule.element_size = size_of(first);
  return true;
}

// A container's count of its elements: a number, or a pair of the library's
// whose first member is the number, at the pair's start.
bool count_word(const Dwarf_Die& type, const char* libstdcxx, const char* libcxx,
                Rule& rule) noexcept {
  Dwarf_Die last;
  return either_at(type, libstdcxx, libcxx, rule.words[0], last, rule.libcxx) &&
         (tag_of(last) == DW_TAG_base_type || is_class(tag_of(last))) &&
         size_of(last) >= sizeof(std::size_t);
}

bool vector_rule(Dwarf_Die& type, Rule& rule) noexcept {
  Dwarf_Die element;
  if (!two_words(type, {"_M_impl._M_start", "__begin_", "_M_impl._M_finish", "__end_"}, true,
                 rule) ||
      !first_argument(type, element) || size_of(element) == 0 ||
      rule.words[1] != rule.words[0] + sizeof(void*)) {
    return false;
  }
  rule.element_size = size_of(element);
  rule.element = intern_type(element);
  // Both keep the end of the storage as the word after the elements' end.
  rule.words[2] = rule.words[1] + sizeof(void*);
  return true;
}

// libc++ keeps a string's length and text in a union of a short and a long
// form (its usual layout): the first byte says which, and the short form's
// text follows it, the long form's pointer comes after its capacity and
// length. libstdc++'s points to its text, in the string or not.
// clang describes libstdc++'s holder of the pointer only by its name, where
// it is made elsewhere: the pointer is its first word.
// The rule reads a string of char, whose text is bytes.
bool string_rule(Dwarf_Die& type, Rule& rule) noexcept {
  Dwarf_Die last;
  Dwarf_Die holder;
  Dwarf_Die character;
  if (!first_argument(type, character) || size_of(character) != 1) {
    return false;
  }
  const bool text =
      (path_at(type, "_M_dataplus._M_p", rule.words[0], last) && is_pointer(tag_of(last))) ||
      (path_at(type, "_M_dataplus", rule.words[0], holder) &&
       dwarf_hasattr(&holder, DW_AT_declaration) != 0);
  if (text && path_at(type, "_M_string_length", rule.words[1], last) &&
      tag_of(last) == DW_TAG_base_type) {
    rule.libcxx = false;
    return true;
  }
  rule.libcxx = true;
  rule.words = {0, 0, 0};
  return path_at(type, "__r_", rule.words[0], last) && size_of(type) == 3 * sizeof(void*);
}

bool optional_rule(const Dwarf_Die& type, Rule& rule) noexcept {
  Dwarf_Die flag;
  Dwarf_Die value;
  if (!either_at(type, "_M_payload._M_engaged", "__engaged_", rule.words[0], flag, rule.libcxx) ||
      !path_at(type, rule.libcxx ? "__val_" : "_M_payload._M_payload._M_value", rule.words[1],
               value)) {
    return false;
  }
  rule.element = intern_type(value);
  rule.element_size = size_of(value);
  return tag_of(flag) == DW_TAG_base_type;
}

bool rule_words(Dwarf_Die& type, Standard kind, Rule& rule) noexcept;
void first_word(const Dwarf_Die& type, Rule& rule) noexcept;

// A map's or set's node's links to its parent and children, by libstdc++'s
// names or libc++'s.
void tree_links(const Dwarf_Die& type, Node& node) noexcept {
  node.parent = SIZE_MAX;
  node.left = SIZE_MAX;
  node.right = SIZE_MAX;
  std::array<std::size_t, 3> at{};
  Dwarf_Die last;
  const auto all = [&](const char* parent, const char* left, const char* right) {
    return path_at(type, parent, at[0], last) && path_at(type, left, at[1], last) &&
           path_at(type, right, at[2], last);
  };
  if (node.kind == Standard::Set &&
      (all("_M_parent", "_M_left", "_M_right") || all("__parent_", "__left_", "__right_"))) {
    node.parent = at[0];
    node.left = at[1];
    node.right = at[2];
  }
}

}  // namespace

bool member_place(const Dwarf_Die& type, const char* path, std::size_t& at) noexcept {
  Dwarf_Die last;
  return path_at(type, path, at, last);
}

namespace {

// The node type a pointer of the library's own names: a typedef inside the
// container, or inside the classes it is made of.
// NOLINTBEGIN(misc-no-recursion,bugprone-easily-swappable-parameters): classes nest, as deep
// as `depth` allows; the container, then its node
bool node_inside(Dwarf_Die& type, Dwarf_Die& found, int depth) noexcept {
  constexpr std::array<const char*, 4> names{"_Link_type", "_Node", "__node_pointer",
                                             "__node_type"};
  Dwarf_Die child;
  if (depth > 4 || dwarf_child(&type, &child) != 0) {
    return false;
  }
  do {
    const int tag = tag_of(child);
    const char* name = name_of(child);
    Dwarf_Die target;
    Dwarf_Die peeled;
    if (tag == DW_TAG_typedef && name != nullptr &&
        std::any_of(names.begin(), names.end(),
                    [name](const char* each) { return std::strcmp(name, each) == 0; }) &&
        type_of(child, target) && dwarf_peel_type(&target, &peeled) == 0) {
      Dwarf_Die pointee;
      Dwarf_Die node = peeled;
      if (is_pointer(tag_of(peeled)) && type_of(peeled, pointee)) {
        static_cast<void>(dwarf_peel_type(&pointee, &node));
      }
      Node is_node{};
      if (node_of(node, is_node) && dwarf_hasattr(&node, DW_AT_declaration) == 0) {
        found = node;
        return true;
      }
    }
    if ((tag == DW_TAG_member || tag == DW_TAG_inheritance) && type_of(child, target) &&
        dwarf_peel_type(&target, &peeled) == 0 && is_class(tag_of(peeled)) &&
        node_inside(peeled, found, depth + 1)) {
      return true;
    }
  } while (dwarf_siblingof(&child, &child) == 0);
  return false;
}

// NOLINTEND(misc-no-recursion,bugprone-easily-swappable-parameters)

}  // namespace

namespace {

struct Found {
  Element* elements;
  std::size_t most;
  std::size_t count;
};

// Each element of a tuple is a class of the library's, named by its index,
// with the element as its one member, or its base where it is empty.
// NOLINTNEXTLINE(misc-no-recursion): bases nest, as deep as `depth` allows
void find_elements(Dwarf_Die& type, std::size_t offset, Found& found, int depth) noexcept {
  Dwarf_Die child;
  if (depth > 16 || dwarf_child(&type, &child) != 0) {
    return;
  }
  do {
    Dwarf_Word where = 0;
    Dwarf_Die target;
    Dwarf_Die peeled;
    if (!placed_member(child, where, target) || dwarf_peel_type(&target, &peeled) != 0 ||
        !is_class(tag_of(peeled))) {
      continue;
    }
    const char* name = name_of(peeled);
    const bool leaf =
        name != nullptr && (starts(name, "_Head_base<") || starts(name, "__tuple_leaf<"));
    std::size_t at = 0;
    Dwarf_Die element;
    if (leaf && found.count < found.most &&
        (path_at(peeled, "_M_head_impl", at, element) ||
         path_at(peeled, "__value_", at, element))) {
      const char* digits = std::strchr(name, '<') + 1;
      found.elements[found.count++] = Element{
          static_cast<unsigned>(std::strtoul(digits, nullptr, 10)), offset + where + at, element};
    } else if (!leaf) {
      find_elements(peeled, offset + where, found, depth + 1);
    }
  } while (dwarf_siblingof(&child, &child) == 0);
}

}  // namespace

std::size_t tuple_elements(Dwarf_Die& tuple, Element* elements, std::size_t most) noexcept {
  Found found{elements, most, 0};
  find_elements(tuple, 0, found, 0);
  std::sort(elements, elements + found.count,
            [](const Element& left, const Element& right) { return left.at < right.at; });
  return found.count;
}

Type node_type_of(Dwarf_Die& container) noexcept {
  struct Asked {
    void* container;
    Type node;
  };
  static std::array<Asked, 32> asked{};
  Asked& slot = asked[reinterpret_cast<std::uintptr_t>(container.addr) / 8 % asked.size()];
  if (slot.container != container.addr) {
    Dwarf_Die node;
    slot = Asked{container.addr, node_inside(container, node, 0) ? intern_type(node) : 0};
  }
  return slot.node;
}

bool type_at_path(const Dwarf_Die& type, const char* path, Dwarf_Die& found) noexcept {
  std::size_t at = 0;
  return path_at(type, path, at, found);
}

bool inline_namespace(Dwarf_Die& scope) noexcept {
  if (tag_of(scope) != DW_TAG_namespace) {
    return false;
  }
  if (dwarf_hasattr(&scope, DW_AT_export_symbols) != 0) {
    return true;
  }
  const char* name = name_of(scope);
  return name != nullptr && (std::strcmp(name, "__cxx11") == 0 || std::strcmp(name, "__1") == 0);
}

Standard standard_kind(Dwarf_Die& type) noexcept {
  const char* name = name_of(type);
  if (name == nullptr || !is_class(tag_of(type))) {
    return Standard::None;
  }
  // By its name first: whether a class is in std takes a walk of its unit.
  const auto* const named_so = std::find_if(
      named.begin(), named.end(), [name](const Named& each) { return starts(name, each.start); });
  const bool listed_unknown = std::any_of(
      unlisted.begin(), unlisted.end(), [name](const char* start) { return starts(name, start); });
  if ((named_so == named.end() && !listed_unknown) || !in_std(type)) {
    return Standard::None;
  }
  return named_so != named.end() ? named_so->kind : Standard::Unknown;
}

// Each type's rule is found once: the drawing asks for it at every look.
bool rule_for(Dwarf_Die& type, Standard kind, Rule& rule) noexcept {
  struct Asked {
    void* type;
    Standard kind;
    bool found;
    Rule rule;
  };
  static std::array<Asked, 128> asked{};
  Asked& slot = asked[reinterpret_cast<std::uintptr_t>(type.addr) / 8 % asked.size()];
  if (slot.type != type.addr || slot.kind != kind) {
    Rule made{kind, false, {0, 0, 0}, 0, 0, SIZE_MAX, SIZE_MAX};
    const bool found = rule_words(type, kind, made);
    if (found) {
      first_word(type, made);
    }
    slot = Asked{type.addr, kind, found, made};
  }
  rule = slot.rule;
  return slot.found;
}

bool node_of(Dwarf_Die& type, Node& node) noexcept {
  struct NodeName {
    const char* start;
    const char* value;
    Standard kind;
  };
  constexpr std::array<NodeName, 6> nodes{{
      {"_Rb_tree_node<", "_M_storage", Standard::Set},
      {"_List_node<", "_M_storage", Standard::List},
      {"_Hash_node<", "_M_storage", Standard::UnorderedSet},
      {"__tree_node<", "__value_", Standard::Set},
      {"__list_node<", "__value_", Standard::List},
      {"__hash_node<", "__value_", Standard::UnorderedSet},
  }};
  const char* name = name_of(type);
  if (name == nullptr || !is_class(tag_of(type))) {
    return false;
  }
  for (const NodeName& each : nodes) {
    Dwarf_Die last;
    if (!starts(name, each.start) || !in_std(type) || !first_argument(type, node.value) ||
        !path_at(type, each.value, node.at, last)) {
      continue;
    }
    node.kind = each.kind;
    node.next = SIZE_MAX;
    tree_links(type, node);
    std::size_t next = 0;
    if (node.kind == Standard::List &&
        (path_at(type, "_M_next", next, last) || path_at(type, "__next_", next, last))) {
      node.next = next;
    }
    // libc++ wraps a map's pair in a class of its own.
    const char* value_name = name_of(node.value);
    std::size_t inner = 0;
    Dwarf_Die pair;
    if (value_name != nullptr &&
        (starts(value_name, "__value_type<") || starts(value_name, "__hash_value_type<")) &&
        (path_at(node.value, "__cc", inner, pair) || path_at(node.value, "__cc_", inner, pair))) {
      node.value = pair;
      node.at += inner;
      value_name = name_of(node.value);
    }
    node.pair = value_name != nullptr && starts(value_name, "pair<") && const_first(node.value);
    if (node.pair) {
      node.kind = node.kind == Standard::Set            ? Standard::Map
                  : node.kind == Standard::UnorderedSet ? Standard::UnorderedMap
                                                        : node.kind;
    }
    return true;
  }
  return false;
}

namespace {

bool rule_words(Dwarf_Die& type, Standard kind, Rule& rule) noexcept {
  switch (kind) {
    case Standard::Vector:
      return vector_rule(type, rule);
    case Standard::SharedPointer:
    case Standard::WeakPointer:
      return two_words(type, {"_M_ptr", "__ptr_", "_M_refcount._M_pi", "__cntrl_"}, true, rule);
    case Standard::Counts:
      return two_words(
          type, {"_M_use_count", "__shared_owners_", "_M_weak_count", "__shared_weak_owners_"},
          false, rule);
    case Standard::String:
      return string_rule(type, rule);
    case Standard::List:
      return count_word(type, "_M_impl._M_node._M_size", "__size_alloc_", rule);
    case Standard::Map:
    case Standard::Set:
      return count_word(type, "_M_t._M_impl._M_node_count", "__tree_.__pair3_", rule);
    case Standard::UnorderedMap:
    case Standard::UnorderedSet:
      return count_word(type, "_M_h._M_element_count", "__table_.__p2_", rule);
    case Standard::Optional:
      return optional_rule(type, rule);
    default:
      return false;
  }
}

// The word of a container that points to its first element, whose arrow its
// row draws: a vector's first element, a string's text, a list's first
// node, a map's or a set's leftmost, an unordered container's first.
void first_word(const Dwarf_Die& type, Rule& rule) noexcept {
  const char* path = nullptr;
  switch (rule.kind) {
    case Standard::Vector:
      rule.first = rule.words[0];
      return;
    case Standard::String:
      rule.first = rule.libcxx ? 2 * sizeof(void*) : rule.words[0];
      return;
    case Standard::List:
      path = rule.libcxx ? "__end_.__next_" : "_M_impl._M_node._M_next";
      break;
    case Standard::Map:
    case Standard::Set:
      path = rule.libcxx ? "__tree_.__begin_node_" : "_M_t._M_impl._M_header._M_left";
      break;
    case Standard::UnorderedMap:
    case Standard::UnorderedSet:
      path = rule.libcxx ? "__table_.__p1_" : "_M_h._M_before_begin._M_nxt";
      break;
    default:
      return;
  }
  std::size_t at = 0;
  Dwarf_Die last;
  if (path_at(type, path, at, last)) {
    rule.first = at;
  }
  const bool unordered = rule.kind == Standard::UnorderedMap || rule.kind == Standard::UnorderedSet;
  if (unordered &&
      path_at(type, rule.libcxx ? "__table_.__bucket_list_" : "_M_h._M_buckets", at, last)) {
    rule.buckets = at;
  }
}

}  // namespace

namespace {

std::array<Rule, 256> rules{};
std::size_t rule_count = 0;

}  // namespace

std::uint16_t keep_rule(const Rule& rule) noexcept {
  for (std::size_t i = 0; i < rule_count; ++i) {
    const Rule& kept = rules[i];
    if (kept.kind == rule.kind && kept.libcxx == rule.libcxx && kept.words == rule.words &&
        kept.element == rule.element && kept.element_size == rule.element_size &&
        kept.first == rule.first && kept.buckets == rule.buckets) {
      return static_cast<std::uint16_t>(i + 1);
    }
  }
  if (rule_count == rules.size()) {
    return 0;
  }
  rules[rule_count] = rule;
  return static_cast<std::uint16_t>(++rule_count);
}

const Rule* kept_rule(std::uint16_t number) noexcept {
  return number == 0 || number > rule_count ? nullptr : &rules[number - 1];
}

const char* kind_name(Standard kind) noexcept {
  switch (kind) {
    case Standard::Vector:
      return "vector";
    case Standard::String:
      return "string";
    case Standard::SharedPointer:
      return "shared_ptr";
    case Standard::WeakPointer:
      return "weak_ptr";
    case Standard::List:
      return "list";
    case Standard::Map:
      return "map";
    case Standard::Set:
      return "set";
    case Standard::UnorderedMap:
      return "unordered_map";
    case Standard::UnorderedSet:
      return "unordered_set";
    case Standard::Optional:
      return "optional";
    default:
      return "value";
  }
}

void quote(const unsigned char* text, std::size_t length, Text& value, Text& beside) noexcept {
  constexpr std::size_t most = 40;
  value.add("\"");
  for (std::size_t i = 0; i < length && i < most; ++i) {
    const std::array<char, 2> one{
        text[i] >= 0x20 && text[i] < 0x7f ? static_cast<char>(text[i]) : '?', '\0'};
    value.add(one.data());
  }
  value.add(length > most ? "\u2026\"" : "\"");
  if (length > most) {
    beside.add_number(length);
    beside.add(" characters");
  }
}

namespace {

std::uint64_t number_at(const unsigned char* bytes, std::size_t size) noexcept {
  std::uint64_t number = 0;
  std::memcpy(&number, bytes, std::min<std::size_t>(size, sizeof number));
  return number;
}

std::uintptr_t word_at(const unsigned char* bytes) noexcept {
  std::uintptr_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

void add_count(Text& value, const char* kind, std::uint64_t count) noexcept {
  value.add(kind);
  value.add(" of ");
  value.add_number(count);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the value, then what is beside it
bool vector_value(const Rule& rule, const unsigned char* object, Text& value,
                  Text& beside) noexcept {
  const std::uintptr_t start = word_at(object + rule.words[0]);
  const std::uintptr_t finish = word_at(object + rule.words[1]);
  const std::uintptr_t end = word_at(object + rule.words[2]);
  if (finish < start || end < finish || (finish - start) % rule.element_size != 0) {
    return false;
  }
  add_count(value, "vector", (finish - start) / rule.element_size);
  beside.add("capacity ");
  beside.add_number((end - start) / rule.element_size);
  return true;
}

// libstdc++'s text is in the string's own bytes while it is short, and in a
// block of its own once it is long; libc++'s first byte says which (its
// usual layout, little-endian).
bool string_value(const Rule& rule, const unsigned char* object, std::size_t object_size,
                  Reader read, Text& value, Text& beside) noexcept {
  std::uintptr_t text = 0;
  std::size_t length = 0;
  const auto here = reinterpret_cast<std::uintptr_t>(object);
  if (rule.libcxx) {
    if ((object[0] & 1U) == 0) {
      length = object[0] >> 1U;
      text = here + 1;
    } else {
      length = static_cast<std::size_t>(number_at(object + sizeof(void*), sizeof(std::size_t)));
      text = word_at(object + 2 * sizeof(void*));
    }
  } else {
    text = word_at(object + rule.words[0]);
    length = static_cast<std::size_t>(number_at(object + rule.words[1], sizeof(std::size_t)));
  }
  const bool inside = text >= here && text + length <= here + object_size;
  const unsigned char* bytes =
      inside ? object + (text - here) : read(text, std::min<std::size_t>(length, 64));
  if (bytes == nullptr) {
    return false;
  }
  quote(bytes, length, value, beside);
  return true;
}

}  // namespace

bool rule_value(const Rule& rule, const unsigned char* object, std::size_t object_size, Reader read,
                Text& value, Text& beside) noexcept {
  switch (rule.kind) {
    case Standard::Vector:
      return vector_value(rule, object, value, beside);
    case Standard::String:
      return string_value(rule, object, object_size, read, value, beside);
    case Standard::List:
    case Standard::Map:
    case Standard::Set:
    case Standard::UnorderedMap:
    case Standard::UnorderedSet:
      add_count(value, kind_name(rule.kind),
                number_at(object + rule.words[0], sizeof(std::size_t)));
      return true;
    case Standard::Owners:
    case Standard::WeakOwners: {
      // libstdc++ counts the owners as use_count() gives them, and the weak
      // pointers one higher while there are owners; libc++ keeps both one lower.
      const auto owners =
          static_cast<std::int64_t>(number_at(object + rule.words[0], rule.element_size));
      const auto weak =
          static_cast<std::int64_t>(number_at(object + rule.words[1], rule.element_size));
      const int bits = 8 * static_cast<int>(rule.element_size);
      const std::int64_t mask = bits == 64 ? -1 : (std::int64_t{1} << bits) - 1;
      const auto signed_of = [bits, mask](std::int64_t raw) {
        raw &= mask;
        return bits < 64 && (raw >> (bits - 1)) != 0 ? raw - (mask + 1) : raw;
      };
      const std::int64_t use = signed_of(owners) + (rule.libcxx ? 1 : 0);
      const std::int64_t weak_count = signed_of(weak) + (rule.libcxx ? 1 : 0) - (use > 0 ? 1 : 0);
      const std::int64_t shown = rule.kind == Standard::Owners ? use : weak_count;
      if (shown < 0) {
        return false;
      }
      value.add_number(static_cast<unsigned long long>(shown));
      return true;
    }
    case Standard::Optional: {
      if (object[rule.words[0]] == 0) {
        value.add("empty");
        return true;
      }
      const Member held{"", 0, rule.element_size, Row::Value, rule.element, 0, 0, SIZE_MAX};
      std::array<char, 64> text{};
      if (!value_of(held, object + rule.words[1], text.data(), text.size())) {
        value.add("holds a value");
        return true;
      }
      value.add(text.data());
      return true;
    }
    default:
      return false;
  }
}

}  // namespace checking_allocator

#endif
