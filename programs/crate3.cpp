// crate3-com1 and crate3-com2: the V3.0 server. The two differ only in the
// port number given when they are built (CRATE_PORT).
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "core/ansi_screen.h"
#include "core/command_loop.h"
#include "core/edition.h"
#include "core/line_config.h"
#include "core/server.h"
#include "core/server_options.h"
#include "link/polled_port.h"
#include "platform/console_posix.h"
#include "platform/drives_posix.h"
#include "platform/files_posix.h"
#include "platform/serial_line_posix.h"
#include "platform/store_lock_posix.h"
#include "utility/transfer_utility.h"

#ifndef CRATE_PORT
#define CRATE_PORT 1
#endif

namespace {

using namespace crate;

class ConsoleKeys final : public CommandKeys {
 public:
  explicit ConsoleKeys(Console& console) : console_(console) {}
  bool key_waiting() override { return console_.key_waiting(); }
  int read_key() override { return console_.read_key(); }

 private:
  Console& console_;
};

const std::string PROGRAM = "crate3-com" + std::to_string(CRATE_PORT);
const std::string SUMMARY = "the V3.0 server on COM" + std::to_string(CRATE_PORT);

// The line: the device of --line as it is, or COMn found or published in the
// store.
std::unique_ptr<SerialLine> open_line(const ServerOptions& options, std::string& error, std::string& device) {
  if (options.line.empty()) return open_serial_port(CRATE_PORT, error, device);
  device = options.line;
  return PosixSerialLine::open_device(options.line, error);
}

int run_server(const ServerOptions& options) {
  std::string error;
  if (!options.store.empty() && enter_directory(options.store, error) != 0) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM.c_str(), error.c_str());
    return 1;
  }
  remove_abandoned_temporaries();  // left by a server killed while it wrote
  std::string device;
  auto line = open_line(options, error, device);
  if (!line) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM.c_str(), error.c_str());
    return 1;
  }
  const std::string line_note = "Line COM" + std::to_string(CRATE_PORT) + ": " + device;
  std::printf("%s: %s\n", PROGRAM.c_str(), line_note.c_str());
  std::fflush(stdout);

  PosixConsole console;
  PosixFiles files;
  PosixStoreLock store_lock;
  PosixDrives drives;
  PolledPort port(*line, console);
  AnsiServerScreen screen(console, line_note);
  std::unique_ptr<Server> server;
  try {
    server = std::make_unique<Server>(V3_EDITION, files, store_lock, port, screen);
  } catch (const std::bad_alloc&) {
    put_text(console, "\aCannot allocate 29k of memory buffer!\n\r");
    return 1;
  }
  screen.show_banner();
  if (read_line_config(files, *line, console) != 0) return 1;

  ConsoleKeys keys(console);
  run_command_loop(*server, keys, [&] { return run_transfer_utility(*server, console, drives); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  if (const int status = take_server_options(argc, argv, PROGRAM, SUMMARY, options); status >= 0) return status;
  return run_server(options);
}
