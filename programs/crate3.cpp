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

// The line as CTRL.MDM sets it up, with the speed noted for the log.
class SpeedNotingLine final : public SerialLine {
 public:
  explicit SpeedNotingLine(SerialLine& line) : line_(line) {}
  void set_speed(int bits_per_second) override {
    speed = bits_per_second;
    line_.set_speed(bits_per_second);
  }
  void write(std::span<const std::uint8_t> bytes) override { line_.write(bytes); }
  std::optional<std::uint8_t> read_byte(std::chrono::milliseconds wait) override { return line_.read_byte(wait); }
  void discard_input() override { line_.discard_input(); }
  ModemStatus modem_status() override { return line_.modem_status(); }
  void set_dtr_rts(bool on) override { line_.set_dtr_rts(on); }

  int speed = DEFAULT_LINE_SPEED;

 private:
  SerialLine& line_;
};

const std::string PORT_NAME = "COM" + std::to_string(CRATE_PORT);
const std::string PROGRAM = "crate3-com" + std::to_string(CRATE_PORT);
const std::string SUMMARY = "the V3.0 server on " + PORT_NAME;

int fail(const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM.c_str(), error.c_str());
  return 1;
}

int run_server(const ServerOptions& options) {
  std::string error;
  if (!options.store.empty() && enter_directory(options.store, error) != 0) return fail(error);
  const bool headless = !standard_output_is_terminal();
  ServerLogs logs;
  if (logs.open(options, headless, options.line.empty() ? PORT_NAME : options.line, error) != 0) return fail(error);
  remove_abandoned_temporaries();  // left by a server killed while it wrote
  std::string device;
  const auto line = open_server_line(options.line, CRATE_PORT, error, device);
  if (!line) return fail(error);
  const std::string line_note = "Line " + PORT_NAME + ": " + device;
  if (!headless) {
    std::printf("%s: %s\n", PROGRAM.c_str(), line_note.c_str());
    std::fflush(stdout);
  }

  const std::unique_ptr<Console> console =
      headless ? std::unique_ptr<Console>(std::make_unique<PosixMessageConsole>()) : std::make_unique<PosixConsole>();
  PosixFiles files;
  PosixStoreLock store_lock;
  PosixDrives drives;
  PolledPort port = headless ? PolledPort(*line) : PolledPort(*line, *console);
  const std::unique_ptr<ServerScreen> screen =
      headless ? std::unique_ptr<ServerScreen>(std::make_unique<SilentServerScreen>())
               : std::make_unique<AnsiServerScreen>(*console, line_note);
  std::unique_ptr<Server> server;
  try {
    server = std::make_unique<Server>(V3_EDITION, files, store_lock, port, *screen);
  } catch (const std::bad_alloc&) {
    put_text(*console, "\aCannot allocate 29k of memory buffer!\n\r");
    return 1;
  }
  logs.attach(*server);
  screen->show_banner();
  SpeedNotingLine noted(*line);
  if (read_line_config(files, noted, *console) != 0) return 1;
  logs.log_start(device, noted.speed);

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
