// The server's main loop: show "Awaiting Command", let the PC user open the
// File Transfer Utility with one of the edition's keys, otherwise serve one
// request from the Model 100; again and again, until the utility's exit
// choice.
//
// A line that is lost (a device that hung up or went away, a connection that
// ended) is told to the screen and the request observer ("line lost"). A
// line that may come back is then waited for, the utility still at hand,
// and reopened where it was ("line back"); any other, or any when the
// settings say so, ends the loop.
#pragma once

#include <chrono>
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

// How the loop ended.
enum class LoopEnd { UTILITY_EXIT, LINE_LOST };

struct LoopSettings {
  // With no keyboard to look at and no screen to redraw (headless), the wait
  // for a request has no time limit: the server wakes only for the line.
  bool wait_without_limit = false;
  // A lost line ends the loop at once instead of being waited for.
  bool end_when_line_lost = false;
  // How long each try to bring a lost line back waits; the keyboard is
  // looked at between tries.
  std::chrono::milliseconds reopen_wait{1000};
};

// Loops until the utility gives true (UTILITY_EXIT), or the line is lost
// for good (LINE_LOST); the caller then ends the program.
LoopEnd run_command_loop(Server& server, CommandKeys& keys, const UtilityRunner& run_utility,
                         const LoopSettings& settings = {});

}  // namespace crate
