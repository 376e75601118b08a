// The names that crate-store takes on its command line: stored names as the
// Model 100 has them (at most nine characters, upper case), optionally behind
// the sub-directory that holds them ("WORK.SD/NOTES.DO"), and the names it
// makes for host files. Pure logic.
#pragma once

#include <string>
#include <string_view>

namespace crate::store_tool {

// A stored file: the sub-directory's name (empty for the main directory)
// and the file's name, both upper case and without padding.
struct StoredPath {
  std::string subdirectory;
  std::string name;
};

// How strictly a name is taken.
enum class NameUse {
  existing,      // a name to be found: any printable name of 1 to 9 characters
  loadable,      // a name to be stored: one that a load can read back ('.' then D, B or C)
  subdirectory,  // a new sub-directory: a '.' followed by "SD"
};

// Upper-cases and checks a name for its use. 0, or -1 with the reason.
int parse_stored_name(std::string_view text, NameUse use, std::string& name, std::string& problem);
// The same for "NAME" or "SUB.SD/NAME"; the sub-directory is an existing one.
int parse_stored_path(std::string_view text, NameUse use, StoredPath& path, std::string& problem);

// The stored name a host file gets by default, as the File Transfer Utility
// offers one: the base of its last path element, cut as an 8.3 name is, and
// ".DO", or its own type when that is BA or CO. The result still has to
// pass parse_stored_name (a base of more than six characters does not).
std::string default_stored_name(std::string_view host_path);

}  // namespace crate::store_tool
