// The server's main loop: show "Awaiting Command", let the PC user open the
// File Transfer Utility with one of the edition's keys, otherwise serve one
// request from the Model 100; again and again, until the utility's exit
// choice.
#pragma once

#include <functional>

namespace crate {

class Server;

// The PC keyboard as the command loop sees it.
class CommandKeys {
 public:
  virtual ~CommandKeys() = default;

  // True when a key is waiting; the key stays waiting.
  virtual bool key_waiting() = 0;
  // Reads the waiting key without echo.
  virtual int read_key() = 0;
};

// The keyboard of a server without a console: no key ever waits, so the
// utility is never opened.
class NoCommandKeys final : public CommandKeys {
 public:
  bool key_waiting() override { return false; }
  int read_key() override { return 0; }
};

// Runs the File Transfer Utility; true when the PC user chose to end the
// program, false to go back to the server.
using UtilityRunner = std::function<bool()>;

// Loops until the utility gives true; the caller then ends the program.
void run_command_loop(Server& server, CommandKeys& keys, const UtilityRunner& run_utility);

}  // namespace crate
