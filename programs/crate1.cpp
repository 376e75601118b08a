// crate1: the V1.0 server. Its screen is drawn through the terminal
// definition IBMPC.D, which it loads from the current directory (the store),
// and its line is COM1 with fixed settings. With standard output elsewhere
// than a terminal it is headless, as crate3-com1 is.
#include <cstdio>
#include <memory>

#include "core/server_logs_posix.h"
#include "core/server_options.h"
#include "platform/clock_posix.h"
#include "platform/console_posix.h"
#include "platform/drives_posix.h"
#include "platform/files_posix.h"
#include "platform/log_file_posix.h"
#include "platform/serial_line_posix.h"
#include "platform/store_lock_posix.h"
#include "platform/terminal_size.h"
#include "v1/serial_interrupt.h"
#include "v1/v1_server.h"

namespace {

using namespace crate;

constexpr std::string_view PROGRAM = "crate1";
constexpr std::string_view SUMMARY = "the V1.0 server on COM1";

int fail(const std::string& error) {
  std::fprintf(stderr, "crate1: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  if (const int status = take_server_options(argc, argv, PROGRAM, SUMMARY, options); status >= 0) return status;
  std::string error;
  // The files of --log, --trace and --line are named from where the server
  // was started, not from the store.
  const bool headless = !standard_output_is_terminal();
  ServerLogs logs;
  if (logs.open(options, headless, options.line.empty() ? "COM1" : options.line, error) != 0) return fail(error);
  if (!options.store.empty()) options.line = absolute_path(options.line);
  if (!options.store.empty() && enter_directory(options.store, error) != 0) return fail(error);
  remove_abandoned_temporaries();  // left by a server killed while it wrote
  const std::unique_ptr<Console> console =
      headless ? std::unique_ptr<Console>(std::make_unique<PosixMessageConsole>()) : std::make_unique<PosixConsole>();
  PosixFiles files;
  PosixStoreLock store_lock;
  PosixDrives drives;
  PosixClock clock;
  V1Host host{
      .console = *console,
      .files = files,
      .store_lock = store_lock,
      .drives = drives,
      .clock = clock,
      .open_line = [&options](std::string& open_error, std::string& device_shown) {
        return open_server_line(options.line, V1_PORT, open_error, device_shown);
      },
      .host_size = host_terminal_size,
      .headless = headless,
      .on_start =
          [&logs](Server& server, const std::string& device) {
            logs.attach(server);
            logs.log_start(device, V1_LINE_SPEED);
          },
  };
  return run_v1_server(host);
}
