#include "names.h"

#include <algorithm>

#include "store/current_request.h"
#include "store/store.h"
#include "utility/dos_to_store.h"

namespace crate::store_tool {

namespace {

constexpr char PATH_SEPARATOR = '/';
constexpr std::string_view SUBDIRECTORY_MARK = ".SD";
constexpr std::string_view LOADABLE_TYPES = "DBC";  // what a load takes after the '.'
constexpr std::string_view OWN_TYPES[] = {"BA", "CO"};  // host types kept by default_stored_name
constexpr char FIRST_PRINTABLE = ' ';
constexpr char LAST_PRINTABLE = '~';

int refuse(std::string& problem, std::string text) {
  problem = std::move(text);
  return -1;
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

}  // namespace

int parse_stored_name(std::string_view text, NameUse use, std::string& name, std::string& problem) {
  name = upper(text);
  name.erase(name.find_last_not_of(' ') + 1);  // the padding of a stored name
  const std::string quoted = "'" + std::string(text) + "'";
  if (name.empty()) return refuse(problem, "an empty name");
  if (name.front() == ' ') return refuse(problem, quoted + " begins with a blank, which marks a free entry");
  if (name.size() > NAME_SIZE) return refuse(problem, quoted + " is longer than 9 characters");
  const bool printable = std::all_of(name.begin(), name.end(), [](char c) {
    return c >= FIRST_PRINTABLE && c <= LAST_PRINTABLE && c != PATH_SEPARATOR;
  });
  if (!printable) return refuse(problem, quoted + " holds a '/' or a character that is not printable");
  const std::size_t dot = name.find('.');
  if (use == NameUse::loadable) {
    if (dot == std::string::npos || dot + 1 == name.size() || LOADABLE_TYPES.find(name[dot + 1]) == std::string_view::npos) {
      return refuse(problem, quoted + " could not be loaded: a load needs a '.' followed by D, B or C (such as NOTES.DO)");
    }
    if (names_subdirectory(padded_name(name))) return refuse(problem, quoted + " would be taken for a sub-directory ('.S')");
  }
  if (use == NameUse::subdirectory && name.find(SUBDIRECTORY_MARK) == std::string::npos) {
    return refuse(problem, quoted + " is no sub-directory name: it needs .SD (such as WORK.SD)");
  }
  return 0;
}

int parse_stored_path(std::string_view text, NameUse use, StoredPath& path, std::string& problem) {
  path = StoredPath{};
  const std::size_t separator = text.find(PATH_SEPARATOR);
  if (separator != std::string_view::npos) {
    if (parse_stored_name(text.substr(0, separator), NameUse::existing, path.subdirectory, problem) != 0) return -1;
    text.remove_prefix(separator + 1);
  }
  return parse_stored_name(text, use, path.name, problem);
}

std::string default_stored_name(std::string_view host_path) {
  const std::string base = upper(host_path.substr(host_path.find_last_of(PATH_SEPARATOR) + 1));
  std::string name(make_default_m100_name(base).view());
  const std::size_t dot = base.find('.');
  const std::string type = dot == std::string::npos ? std::string() : base.substr(dot + 1);
  if (std::find(std::begin(OWN_TYPES), std::end(OWN_TYPES), type) != std::end(OWN_TYPES)) {
    name.replace(name.size() - type.size(), type.size(), type);
  }
  return name;
}

}  // namespace crate::store_tool
