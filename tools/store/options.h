// The command line of crate-store:
//
//   crate-store [--store DIR] [--max BYTES] COMMAND [ARGUMENTS]
//
// The options come before the command or among its arguments; "--" ends
// them, and "-" is an argument (standard input or output). Every name is
// checked here, so a command that runs has names that keep the store's rules.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bootstrap.h"
#include "core/edition.h"
#include "names.h"

namespace crate::store_tool {

enum class Verb { LS, GET, PUT, RM, MKDIR, RMDIR, EXPORT_SHEET, INIT, CHECK, REPAIR, BOOTSTRAP, MOUNT, UMOUNT };

struct Options {
  std::string store = ".";  // --store DIR
  // --max BYTES: the largest file the servers load (V3.0's buffer; crate1's is 24576).
  std::size_t max_file_size = V3_EDITION.file_buffer_size;
  bool help = false;
  bool version = false;
  Verb verb = Verb::LS;
  StoredPath path;             // the stored name (ls, mkdir, rmdir: path.name is the sub-directory)
  std::string file;            // the host file of get, put, export and bootstrap; "-" is standard input or output
  BootstrapOptions bootstrap;  // --line, --speed, --line-delay, --now
  // mount: the mount point is `file`.
  bool read_only = false;                 // --read-only
  bool foreground = false;                // -f, --foreground
  std::vector<std::string> fuse_options;  // -o OPTIONS
};

extern const char* const USAGE;

// Gives 0, or -1 with what is wrong in problem (a usage error). The host
// file of get and export defaults to the stored name and the VisiCalc name
// the File Transfer Utility offers; put's stored name to default_loadable_name.
int parse_options(const std::vector<std::string>& arguments, Options& options, std::string& problem);

}  // namespace crate::store_tool
