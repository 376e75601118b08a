// crate-store: the store of the CRATE servers handled from the host, as
// mtools handles a DOS disk without DOS.
//
//   crate-store [--store DIR] ls [SUB.SD] | get NAME [FILE|-] | put FILE|- [NAME]
//       | rm NAME | mkdir SUB.SD | rmdir SUB.SD | export NAME.CA [FILE.VC|-]
//       | init | check | repair
//       | bootstrap [--line DEVICE] [--speed BITS] [--line-delay MS] [--now] FILE
//
// Exits 0 on success, 1 when the operation failed (with the server's
// "PC: ..." message or its own) and 2 on a usage error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "options.h"
#include "platform/host_file.h"
#include "platform/store_lock_posix.h"
#include "share.h"

#ifndef CRATE_VERSION
#define CRATE_VERSION "unknown"
#endif

using namespace crate::store_tool;

int main(int argc, char** argv) {
  crate::take_broken_pipes_as_errors();
  Options options;
  std::string problem;
  if (parse_options(std::vector<std::string>(argv + 1, argv + argc), options, problem) != 0) {
    std::fprintf(stderr, "crate-store: %s\nTry 'crate-store --help' for more information.\n", problem.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("crate-store (CRATE) %s\n", CRATE_VERSION);
    return 0;
  }
  std::error_code error;
  // Host files are named from where the program was started, not the store.
  if (!options.file.empty() && options.file != "-")
    options.file = std::filesystem::absolute(options.file, error).string();
  if (!options.bootstrap.line.empty())
    options.bootstrap.line = std::filesystem::absolute(options.bootstrap.line, error).string();
  if (options.verb == Verb::INIT) std::filesystem::create_directories(options.store, error);
  std::filesystem::current_path(options.store, error);
  if (error) {
    std::fprintf(stderr, "crate-store: cannot use the store %s: %s\n", options.store.c_str(), error.message().c_str());
    return 1;
  }
  // The servers' lock of this store: a flock on the store directory.
  crate::PosixStoreLock lock;
  const std::string unwritable = ::access(".", W_OK) == 0 ? "" : std::strerror(errno);
  Environment environment{lock, share_directories(), unwritable, options.store};
  const int status = run_command(options, environment, std::cout, std::cerr);
  // A reader of standard output that went away (| head -c1) is an error told
  // once, not a signal that ends the program (std::cout writes through stdio).
  if (crate::flush_standard_output(problem) != 0 && status == 0) {
    std::fprintf(stderr, "crate-store: %s\n", problem.c_str());
    return 1;
  }
  return status;
}
