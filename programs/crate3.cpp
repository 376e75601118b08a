// crate3-com1 and crate3-com2: the V3.0 server. The two differ only in the
// port number given when they are built (CRATE_PORT).
//
// On a terminal the server draws its status screen and the PC user opens the
// File Transfer Utility from it. With standard output elsewhere (a file, a
// pipe, journald) it is headless: no screen, no utility, one line per request
// on standard output; a signal ends it.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "core/ansi_screen.h"
#include "core/command_loop.h"
#include "core/edition.h"
#include "core/line_config.h"
#include "core/server.h"
#include "core/server_logs_posix.h"
#include "core/server_options.h"
#include "link/polled_port.h"
#include "platform/clock_posix.h"
#include "platform/console_posix.h"
#include "platform/drives_posix.h"
#include "platform/files_posix.h"
#include "platform/log_file_posix.h"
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

const std::string PORT_NAME = "COM" + std::to_string(CRATE_PORT);
const std::string PROGRAM = "crate3-com" + std::to_string(CRATE_PORT);
const std::string SUMMARY = "the V3.0 server on " + PORT_NAME;

int fail(const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM.c_str(), error.c_str());
  return 1;
}

// The console: the terminal, or the messages alone on standard error when
// there is none.
std::unique_ptr<Console> make_console(bool headless) {
  if (headless) return std::make_unique<PosixMessageConsole>();
  return std::make_unique<PosixConsole>();
}

int run_server(ServerOptions& options) {
  std::string error;
  // The files of --log, --trace and --line are named from where the server
  // was started, not from the store.
  const bool headless = !standard_output_is_terminal();
  ServerLogs logs;
  if (logs.open(options, headless, options.line.empty() ? PORT_NAME : options.line, error) != 0) return fail(error);
  if (!options.store.empty()) options.line = absolute_path(options.line);
  if (!options.store.empty() && enter_directory(options.store, error) != 0) return fail(error);
  remove_abandoned_temporaries();  // left by a server killed while it wrote
  PosixFiles files;
  // CTRL.MDM is read before the port is touched: a file without its speed
  // line ends the program with the line never opened, nor a COMn link made.
  const LineConfig config = take_line_config(files);
  if (!config.speed_read) {
    const std::unique_ptr<Console> console = make_console(headless);
    if (!headless) show_v3_banner(*console, {});
    (void)report_line_config(config, *console);  // always a failure here
    return 1;
  }
  std::string device;
  const auto line = open_server_line(options.line, CRATE_PORT, error, device);
  if (!line) return fail(error);

  const std::unique_ptr<Console> console = make_console(headless);
  PosixStoreLock store_lock;
  PosixDrives drives;
  PosixClock clock;
  PolledPort port = headless ? PolledPort(*line) : PolledPort(*line, *console);
  const std::unique_ptr<ServerScreen> screen =
      headless ? std::unique_ptr<ServerScreen>(std::make_unique<SilentServerScreen>())
               : std::make_unique<AnsiServerScreen>(*console, clock, "Line " + PORT_NAME + ": " + device);
  std::unique_ptr<Server> server;
  try {
    server = std::make_unique<Server>(V3_EDITION, files, store_lock, port, *screen);
  } catch (const std::bad_alloc&) {
    put_text(*console, "\aCannot allocate 29k of memory buffer!\n\r");
    return 1;
  }
  logs.attach(*server);
  screen->show_banner();
  apply_line_config(config, *line);
  if (report_line_config(config, *console) != 0) return 1;
  logs.log_start(device, bits_per_second(config.speed_byte));

  ConsoleKeys console_keys(*console);
  NoCommandKeys no_keys;
  CommandKeys& keys = headless ? static_cast<CommandKeys&>(no_keys) : console_keys;
  run_command_loop(*server, keys, [&] { return run_transfer_utility(*server, *console, drives); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  if (const int status = take_server_options(argc, argv, PROGRAM, SUMMARY, options); status >= 0) return status;
  return run_server(options);
}
