// crate1: the V1.0 server. Its screen is drawn through the terminal
// definition IBMPC.D, which it loads from the current directory (the store),
// and its line is COM1 with fixed settings.
#include "platform/clock_posix.h"
#include "platform/console_posix.h"
#include "platform/drives_posix.h"
#include "platform/files_posix.h"
#include "platform/serial_line_posix.h"
#include "platform/terminal_size.h"
#include "v1/v1_server.h"

int main() {
  using namespace crate;
  remove_abandoned_temporaries();  // left by a server killed while it wrote
  PosixConsole console;
  PosixFiles files;
  PosixDrives drives;
  PosixClock clock;
  V1Host host{
      .console = console,
      .files = files,
      .drives = drives,
      .clock = clock,
      .open_line = [](std::string& error, std::string& device_shown) {
        return open_serial_port(V1_PORT, error, device_shown);
      },
      .host_size = host_terminal_size,
  };
  return run_v1_server(host);
}
