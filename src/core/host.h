// What a server program is given of the host: the same pieces for the V3.0
// and the V1.0 server. The programs reach the host through these alone, so
// a test runs either server from start to end over fakes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/polled_port.h"
#include "platform/terminal_size.h"

namespace crate {

class Clock;
class Console;
class Drives;
class Files;
class SerialLine;
class Server;
class StoreLock;

struct Host {
  Console& console;       // the PC console: keys, the screen, the start-up messages
  Files& files;           // the current directory: the store, CTRL.MDM, IBMPC.D
  StoreLock& store_lock;  // the lock of that store
  Drives& drives;         // the utility's drives
  Clock& clock;           // times the V3.0 screen's refresh and the V1.0 handshake wait
  // Opens the server's line COMn: the line, with the device in use in
  // device_shown; nullptr with a message in error. Called only once the files
  // that the start-up reads first (CTRL.MDM, IBMPC.D) have been read.
  std::function<std::unique_ptr<SerialLine>(std::string& error, std::string& device_shown)> open_line{};
  // The host terminal's size, asked before each drawing of the V1.0 screen;
  // empty: 25 by 80.
  std::function<std::optional<TerminalSize>()> host_size{};
  std::chrono::milliseconds cycle = POLL_CYCLE;  // one cycle of the byte wait
  // No terminal to draw on (standard output a file, a pipe, journald):
  // nothing is drawn, no key is read, so there is no utility, and the line's
  // device is not written to the console.
  bool headless = false;
  // A lost line ends the program (exit status 1) instead of being waited
  // for (--exit-on-hangup).
  bool end_when_line_lost = false;
  // Called once the server is built and its line open and set, with the
  // device as shown and the line's speed in bit/s: the server is ready to
  // serve (the logs attach here, and a service manager is told); may be
  // empty.
  std::function<void(Server& server, const std::string& device_shown, int speed)> on_start{};
  // The host's error output (standard error): one line, without its end, for
  // a failure that is the host's own, such as a V3.0 line that cannot be
  // opened; may be empty.
  std::function<void(std::string_view line)> error_output{};
};

}  // namespace crate
