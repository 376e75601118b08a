// The V1.0 server program from start to end: the terminal definition IBMPC.D
// is loaded first, then the 24576-byte file buffer is taken, the defaults are
// set, the banner is shown, the store's main directory is selected and the
// interrupt-style serial line is opened; the command loop then runs, the File
// Transfer Utility opened with ESC only, until the utility's choice 4 clears
// the screen, shuts the line down and ends the program.
//
// Every screen byte after start-up goes through the terminal driver onto the
// emulated PC screen, which is drawn on the host terminal before every wait
// for a key and every wait on the line. The start-up messages go to the
// console directly. The host is reached only through the pieces in V1Host.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_loop.h"
#include "platform/terminal_size.h"
#include "v1/serial_interrupt.h"

namespace crate {

class Clock;
class Console;
class Drives;
class Files;
class StoreLock;
class PcKeyboard;
class SerialLine;
class Server;
class TerminalDriver;

inline constexpr std::string_view TERMINAL_DEFINITION_FILE = "IBMPC.D";
inline constexpr std::string_view NO_DEFINITION_MESSAGE = "\aTerminal def file IBMPC.D not created!\n\r";
inline constexpr std::string_view NO_MEMORY_MESSAGE = "\aCannot allocate 24k of memory buffer!\n\r";
inline constexpr int V1_PORT = 1;  // COM1 only

// The command loop's keyboard: the console-status test for a waiting key,
// and the key itself read through the driver's key map.
class DriverKeys final : public CommandKeys {
 public:
  DriverKeys(PcKeyboard& keyboard, TerminalDriver& driver) : keyboard_(keyboard), driver_(driver) {}
  bool key_waiting() override;
  int read_key() override;

 private:
  PcKeyboard& keyboard_;
  TerminalDriver& driver_;
};

// What the program is given of the host.
struct V1Host {
  Console& console;  // the PC console: keys, the drawn screen, the start-up messages
  Files& files;      // the current directory: IBMPC.D and the store
  StoreLock& store_lock;  // the lock of that store
  Drives& drives;    // the utility's drives
  Clock& clock;      // measures the handshake wait
  // Opens COM1: the line, with the device in use in device_shown; nullptr
  // with a message in error. Called only once IBMPC.D has been loaded.
  std::function<std::unique_ptr<SerialLine>(std::string& error, std::string& device_shown)> open_line;
  // The host terminal's size, asked before each drawing; empty: 25 by 80.
  std::function<std::optional<TerminalSize>()> host_size;
  std::chrono::milliseconds cycle = V1_CYCLE;  // one cycle of the byte wait
  // No terminal to draw on (standard output a file, a pipe, journald):
  // nothing is drawn, no key is read, so there is no utility, and the line's
  // device is not written to the console.
  bool headless = false;
  // Called once the server is built and its line open, with the device as
  // shown (the logs attach here); may be empty.
  std::function<void(Server& server, const std::string& device_shown)> on_start;
};

// Runs the program; its exit status: 0 after the utility's choice 4 (a
// headless server runs until a signal ends it), 1 when
// IBMPC.D cannot be loaded, the buffer cannot be taken or COM1 cannot be
// opened (each with its message on the console).
[[nodiscard]] int run_v1_server(V1Host& host);

}  // namespace crate
