// The commands of crate-store, run on the store in the current directory
// with the store code of the servers (Store, the checker, the VisiCalc
// export). Every change of the store, and the check, happens while the
// store lock is held: host files are read before it is taken and written
// after it is given back, so a slow pipe never holds up a server. Listings
// and copies out read without it, as the servers' loads do.
// A change is refused in a directory whose file is damaged; only repair
// rewrites one.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "options.h"
#include "platform/store_lock.h"

namespace crate::store_tool {

struct Environment {
  // The lock of the store in the current directory, the one the servers
  // take (PosixStoreLock in the program).
  StoreLock& lock;
  // Where init looks for the sample CTRL.MDM and IBMPC.D, in order.
  std::vector<std::filesystem::path> share_directories;
  // Why this user cannot write the store directory (access(2): "Permission
  // denied", "Read-only file system"); empty when it can. A change is then
  // refused with it before anything is tried.
  std::string unwritable;
  // The store directory as the user gave it (--store), for messages.
  std::string store = ".";
};

// Runs the command of the options (not --help or --version) in the current
// directory, writing its results to out and its messages, "crate-store: ..."
// lines, to err. Gives the exit status: 0, or 1 when it failed. Every
// command but init and bootstrap refuses a directory that holds no file of
// a store or of its servers (DIRY?.DSK, FILE??.DSK, CTRL.MDM, IBMPC.D): it
// is no store, and init makes one.
int run_command(const Options& options, Environment& environment, std::ostream& out, std::ostream& err);

}  // namespace crate::store_tool
