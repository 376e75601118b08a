#include "store/stored_names.h"

#include <algorithm>
#include <array>

#include "platform/ascii.h"
#include "platform/dos_name.h"
#include "platform/log_sink.h"
#include "store/store.h"
#include "store/store_file_names.h"

namespace crate {

namespace {

constexpr std::string_view LOADABLE_TYPES = "DBC";  // what a load asks for after the '.'
constexpr char PATH_SEPARATOR = '/';                // crate-store's and the mount's SUB.SD/NAME
constexpr std::string_view SUBDIRECTORY_TYPE = ".SD";
constexpr std::size_t OFFERED_NAME_END = 9;  // DOS name positions that the offered name takes from

constexpr std::array<std::string_view, 3> KEPT_TYPES = {".BA", ".CO", ".CA"};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string quoted(std::string_view text) { return "'" + escaped_text(text) + "'"; }

// What keeps a name from being asked for by the Model 100 and the host
// tools, which send names printable and in upper case, and take a '/' for
// the end of a sub-directory's name: the one rule of what check calls wrong
// in a listed name and what no name to be stored may hold.
enum class Unreachable { NONE, UNPRINTABLE, LOWER_CASE, SEPARATOR };

Unreachable unreachable(std::string_view name) {
  if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= FIRST_PRINTABLE && c <= LAST_PRINTABLE; })) {
    return Unreachable::UNPRINTABLE;
  }
  if (model100_name(name) != name) return Unreachable::LOWER_CASE;
  if (name.find(PATH_SEPARATOR) != std::string_view::npos) return Unreachable::SEPARATOR;
  return Unreachable::NONE;
}

// The words for a name that is unreachable so ("holds a lower-case
// letter"); `sent` adds that nothing sends such a name.
std::string unreachable_text(Unreachable why, bool sent) {
  const std::string nobody = sent ? ", which no Model 100 or tool sends" : "";
  switch (why) {
    case Unreachable::UNPRINTABLE: return "holds a character that is not printable" + nobody;
    case Unreachable::LOWER_CASE: return "holds a lower-case letter" + nobody;
    case Unreachable::SEPARATOR:
      return "holds a '/', which the host tools take for the end of a sub-directory's name (SUB.SD/NAME)";
    case Unreachable::NONE: break;
  }
  return {};
}

// What is wrong with a name for its use, told of `subject`; nullopt when nothing.
std::optional<std::string> name_problem(NameUse use, std::string_view name, const std::string& subject) {
  if (name.empty()) return subject + " is empty";
  if (name.size() > NAME_SIZE) return subject + " is longer than 9 characters";
  if (name.front() == ' ') return subject + " begins with a blank, which marks a free entry";
  if (const Unreachable why = unreachable(name); why != Unreachable::NONE) {
    return subject + " " + unreachable_text(why, false);
  }
  const std::size_t dot = name.find('.');
  if (use == NameUse::LOADABLE) {
    const char type = dot == std::string_view::npos || dot + 1 >= name.size() ? '\0' : name[dot + 1];
    if (type == '\0' || LOADABLE_TYPES.find(type) == std::string_view::npos) {
      return subject +
             " is no name a load can ask for: it needs a '.' followed by D (a document), B (BASIC) or C (machine code)";
    }
    if (names_subdirectory(padded_name(name))) {
      return subject + " holds a '.' followed by S: a kill would take it for a sub-directory";
    }
    if (is_store_directory_file(name)) {
      return subject +
             " is that of a file of the store (DIRY?.DSK, FILE??.DSK, CTRL.MDM, IBMPC.D), which a load into the "
             "store directory would write over";
    }
  }
  if (use == NameUse::SUBDIRECTORY && (dot == std::string_view::npos || name.substr(dot) != SUBDIRECTORY_TYPE)) {
    return subject + " is no sub-directory: its name ends in .SD (such as WORK.SD)";
  }
  return std::nullopt;
}

// A name to give in place of a made one that keeps no rule: its DOS name
// characters before the '.', cut to what the utility takes, and its type.
std::string suggested_name(std::string_view made) {
  const std::size_t dot = std::min(made.find('.'), made.size());
  std::string base;
  for (const char c : made.substr(0, dot)) {
    if (base.size() < M100_BASE_LIMIT && is_dos_name_character(c)) base += c;
  }
  const std::string type = dot < made.size() ? std::string(made.substr(dot)) : std::string(DOCUMENT_EXTENSION);
  const std::string name = base + type;
  if (base.empty() || name_problem(NameUse::LOADABLE, name, "").has_value()) return "NAME" + type;
  return name;
}

// A path as one word of a shell command line: as it is when it holds only
// characters no shell takes apart, else in single quotes (and escaped where
// not printable).
std::string shell_word(std::string_view path) {
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("%+,-./:=@_").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(path);
  std::string word = "'";
  for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return escaped_text(word + "'");
}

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
  return name_problem(use, name, "the stored name " + quoted(name));
}

std::optional<std::string> entry_name_problem(std::string_view name) {
  const Unreachable why = unreachable(name);
  if (why == Unreachable::NONE) return std::nullopt;
  return unreachable_text(why, true);
}

std::optional<std::string> received_name_problem(const StoreName& name) {
  const std::string_view stored(name.data(), NAME_SIZE);
  return stored_name_problem(NameUse::LOADABLE, stored.substr(0, stored.find_last_not_of(' ') + 1));
}

std::string default_stored_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (file.empty()) return {};
  const std::string offered = model100_name(make_default_m100_name(file).view());
  std::string base = offered.substr(0, offered.size() - DOCUMENT_EXTENSION.size());
  base.erase(base.find_last_not_of(' ') + 1);  // as the utility takes a typed name
  // A BASIC or machine-code program and a spreadsheet keep their type;
  // anything else is a document.
  const std::size_t dot = file.find_last_of('.');
  const std::string type = dot == std::string_view::npos ? "" : model100_name(file.substr(dot));
  const bool kept = std::find(KEPT_TYPES.begin(), KEPT_TYPES.end(), type) != KEPT_TYPES.end();
  return base + (kept ? type : std::string(DOCUMENT_EXTENSION));
}

std::optional<std::string> default_loadable_name(std::string_view path, std::string_view command,
                                                 std::string& problem) {
  const std::string name = default_stored_name(path);
  const std::string subject =
      name.empty() ? "no stored name can be made from " + quoted(path)
                   : "the stored name " + quoted(name) + " (made from " + quoted(path) + ", as no NAME was given)";
  std::optional<std::string> wrong;
  if (name.empty()) {
    wrong = subject + ", which names no file";
  } else if (name.front() == '.') {
    wrong = subject + " has nothing before its '.'";
  } else {
    wrong = name_problem(NameUse::LOADABLE, name, subject);
  }
  if (!wrong) return name;
  problem = *wrong + ": give it a NAME: " + std::string(command) + " " + shell_word(path) + " " + suggested_name(name);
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

}  // namespace crate
