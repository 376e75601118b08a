/*
 * Turns a name typed on the command line into the form a stored file has, and splits off a leading
 * sub-directory. Both parts of a path pass through the same check, each for its own use.
 */
#include "names.h"

namespace crate::store_tool {

namespace {

constexpr char PATH_SEPARATOR = '/';

}  // namespace

int parse_stored_name(std::string_view text, NameUse use, std::string& name, std::string& problem) {
  // A text of blanks only becomes an empty name here, since npos + 1 is 0, and goes on to the
  // check as such.
  name = model100_name(text);
  name.erase(name.find_last_not_of(' ') + 1);  // the padding of a stored name
  // parse_stored_path splits at the first '/' only, so "A.SD/B.SD/C.DO" arrives here as
  // "B.SD/C.DO" and is refused.
  if (name.find(PATH_SEPARATOR) != std::string::npos) {
    problem = "the stored name '" + name + "' holds a '/': only one sub-directory leads to a file";
    return -1;
  }
  if (const auto wrong = stored_name_problem(use, name)) {
    problem = *wrong;
    return -1;
  }
  return 0;
}

int parse_stored_path(std::string_view text, NameUse use, StoredPath& path, std::string& problem) {
  path = StoredPath{};
  const std::size_t separator = text.find(PATH_SEPARATOR);
  if (separator != std::string_view::npos) {
    if (parse_stored_name(text.substr(0, separator), NameUse::EXISTING, path.subdirectory, problem) != 0) return -1;
    text.remove_prefix(separator + 1);
  }
  return parse_stored_name(text, use, path.name, problem);
}

}  // namespace crate::store_tool
