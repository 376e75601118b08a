// crate1: the V1.0 server. Its screen is drawn through the terminal
// definition IBMPC.D, which it loads from the current directory (the store),
// and its line is COM1 with fixed settings.
#include <cstdio>

#include "core/server_options.h"
#include "platform/clock_posix.h"
#include "platform/console_posix.h"
#include "platform/drives_posix.h"
#include "platform/files_posix.h"
#include "platform/serial_line_posix.h"
#include "platform/store_lock_posix.h"
#include "platform/terminal_size.h"
#include "v1/v1_server.h"

namespace {
constexpr std::string_view PROGRAM = "crate1";
constexpr std::string_view SUMMARY = "the V1.0 server on COM1";
}  // namespace

int main(int argc, char** argv) {
  using namespace crate;
  ServerOptions options;
  if (const int status = take_server_options(argc, argv, PROGRAM, SUMMARY, options); status >= 0) return status;
  std::string error;
  if (!options.store.empty() && enter_directory(options.store, error) != 0) {
    std::fprintf(stderr, "crate1: %s\n", error.c_str());
    return 1;
  }
  remove_abandoned_temporaries();  // left by a server killed while it wrote
  PosixConsole console;
  PosixFiles files;
  PosixStoreLock store_lock;
  PosixDrives drives;
  PosixClock clock;
  V1Host host{
      .console = console,
      .files = files,
      .store_lock = store_lock,
      .drives = drives,
      .clock = clock,
      .open_line = [&options](std::string& open_error, std::string& device_shown) -> std::unique_ptr<SerialLine> {
        if (options.line.empty()) return open_serial_port(V1_PORT, open_error, device_shown);
        device_shown = options.line;
        return PosixSerialLine::open_device(options.line, open_error);
      },
      .host_size = host_terminal_size,
  };
  return run_v1_server(host);
}
