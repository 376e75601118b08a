// The V1.0 server program from start to end: the terminal definition IBMPC.D
// is loaded first, then COM1 is opened, the 24576-byte file buffer is taken,
// the defaults are set and the store's main directory selected, the banner is
// shown and the interrupt-style reading of the line started (the start-up
// that it shares with V3.0 is in core/server_start.h); the command loop then
// runs, the File Transfer Utility opened with ESC only, until the utility's
// choice 4 clears the screen, shuts the line down and ends the program.
//
// Every screen byte after start-up goes through the terminal driver onto the
// emulated PC screen, which is drawn on the host terminal before every wait
// for a key and every wait on the line. The start-up messages go to the
// console directly. The host is reached only through the pieces in Host.
#pragma once

#include <string_view>

#include "core/command_loop.h"
#include "core/host.h"
#include "store/store_file_names.h"
#include "v1/serial_interrupt.h"

namespace crate {

class PcKeyboard;
class TerminalDriver;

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

// Runs the program; its exit status: 0 after the utility's choice 4 (a
// headless server runs until a signal ends it), 1 when
// IBMPC.D cannot be loaded, the buffer cannot be taken or COM1 cannot be
// opened or set (each with its message on the console), or when the line is
// lost for good (a connection that ended, or any loss with
// end_when_line_lost).
[[nodiscard]] int run_v1_server(Host& host);

}  // namespace crate
