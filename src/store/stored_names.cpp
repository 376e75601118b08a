#include "store/stored_names.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/dos_name.h"
#include "store/store.h"

namespace crate {

namespace {

constexpr std::string_view LOADABLE_TYPES = "DBC";  // what a load asks for after the '.'
constexpr std::string_view SUBDIRECTORY_TYPE = ".SD";
constexpr std::size_t OFFERED_NAME_END = 9;  // DOS name positions that the offered name takes from

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

M100Name make_default_m100_name(std::string_view dos_name) {
  std::size_t position = 0;
  if (dos_name.size() >= 2 && is_letter(dos_name[0]) && dos_name[1] == ':') position = 2;
  M100Name name;
  for (; position < dos_name.size() && position < OFFERED_NAME_END && dos_name[position] != '.'; ++position) {
    name.append(dos_name[position]);
  }
  name.append(DOCUMENT_EXTENSION);
  return name;
}

std::string model100_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::optional<std::string> stored_name_problem(NameUse use, std::string_view name) {
  const std::string quoted = "'" + std::string(name) + "'";
  if (name.empty()) return "the stored name is empty";
  if (name.size() > NAME_SIZE) return "the stored name " + quoted + " is longer than 9 characters";
  if (name.front() == ' ') return "the stored name " + quoted + " begins with a blank, which marks a free entry";
  const bool printable =
      std::all_of(name.begin(), name.end(), [](char c) { return c >= FIRST_PRINTABLE && c <= LAST_PRINTABLE; });
  if (!printable) return "the stored name " + quoted + " holds a character that is not printable";
  const std::size_t dot = name.find('.');
  if (use == NameUse::LOADABLE) {
    const char type = dot == std::string_view::npos || dot + 1 >= name.size() ? '\0' : name[dot + 1];
    if (type == '\0' || LOADABLE_TYPES.find(type) == std::string_view::npos) {
      return "no load can ask for " + quoted +
             ": a stored name needs a '.' followed by D (a document), B (BASIC) or C (machine code)";
    }
    if (names_subdirectory(padded_name(name))) {
      return "the stored name " + quoted + " holds a '.' followed by S: a kill would take it for a sub-directory";
    }
  }
  if (use == NameUse::SUBDIRECTORY && (dot == std::string_view::npos || name.substr(dot) != SUBDIRECTORY_TYPE)) {
    return quoted + " is no sub-directory: its name ends in .SD (such as WORK.SD)";
  }
  return std::nullopt;
}

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool name_matches(std::string_view pattern, std::string_view name) {
  // One pass with a single point to go back to: the last '*' seen and the
  // place in the name it has taken up to.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t taken = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || upper(pattern[p]) == upper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      taken = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++taken;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool has_wildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

std::optional<std::string> default_stored_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::optional<std::string> dos_name =
      canonical_dos_name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (!dos_name) return std::nullopt;
  std::string name(make_default_m100_name(*dos_name).view());
  // A BASIC or machine-code program keeps its type; anything else is a document.
  const std::size_t dot = dos_name->find('.');
  const std::string_view type = dot == std::string::npos ? "" : std::string_view(*dos_name).substr(dot);
  if (type == ".BA" || type == ".CO") name = name.substr(0, name.find('.')) + std::string(type);
  return name;
}

}  // namespace crate
