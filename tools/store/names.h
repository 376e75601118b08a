// The names that crate-store takes on its command line: stored names as the
// Model 100 has them (store/stored_names.h), optionally behind the
// sub-directory that holds them ("WORK.SD/NOTES.DO"). Pure logic.
#pragma once

#include <string>
#include <string_view>

#include "store/stored_names.h"

namespace crate::store_tool {

// A stored file: the sub-directory's name (empty for the main directory)
// and the file's name, both upper case and without padding.
struct StoredPath {
  std::string subdirectory;
  std::string name;
};

// Upper-cases a name, drops the blanks that pad a stored one, and checks it
// for its use. 0, or -1 with the reason.
int parse_stored_name(std::string_view text, NameUse use, std::string& name, std::string& problem);
// The same for "NAME" or "SUB.SD/NAME"; the sub-directory is an existing one.
int parse_stored_path(std::string_view text, NameUse use, StoredPath& path, std::string& problem);

}  // namespace crate::store_tool
