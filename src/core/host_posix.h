// The host of a server program on POSIX, built in the same way for
// crate3-com1, crate3-com2 and crate1: the logs that the options ask for (and
// the request log on standard output when that is no terminal: headless),
// the --store directory entered and cleared of the temporaries that a killed
// server left there, the console, the files, store lock and drives of the
// current directory, the clock, and the line COMn (the device of --line, or
// the port found or published in the current directory). Once the line is
// open and set, a service manager that started the server is told that it
// is ready (service_manager_posix). SIGPIPE is ignored: a log whose reader
// has gone fails, and the server goes on (take_broken_pipes_as_errors).
//
// The console is opened at its first use: a terminal is put in raw mode only
// once the program writes to it or looks at its keys, so a start that fails
// before that (a V3.0 line that cannot be opened) leaves it as it was. With
// standard output no terminal, the console is the messages alone on
// standard error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/host.h"
#include "core/server_logs_posix.h"
#include "core/server_options.h"
#include "platform/clock_posix.h"
#include "platform/console.h"
#include "platform/drives_posix.h"
#include "platform/files_posix.h"
#include "platform/store_lock_posix.h"

namespace crate {

class PosixHost final {
 public:
  // program names the messages ("crate3-com1: ..."); port is the n of COMn.
  PosixHost(std::string_view program, int port);
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;

  // Opens the logs and enters the store. The files of --log, --trace and
  // --line are named from where the server was started, not from the store.
  // Gives 0, or the exit status after writing "program: reason" to standard
  // error: USAGE_ERROR_STATUS for options that clash with the status screen
  // (screen_conflict), 1 for a log or store that cannot be used.
  [[nodiscard]] int open(const ServerOptions& options);

  Host& host() { return host_; }
  ServerLogs& logs() { return logs_; }
  bool headless() const { return headless_; }
  // "COMn", the line as the log names it when it is no device of --line.
  std::string port_name() const { return "COM" + std::to_string(port_); }
  // "program: line" on standard error.
  void write_error(std::string_view line) const;

 private:
  std::string program_;
  int port_;
  bool headless_;
  std::string line_;       // --line, made absolute before the store is entered
  std::string open_note_;  // what the line's open found worth logging
  ServerLogs logs_;
  std::unique_ptr<Console> console_;
  PosixFiles files_;
  PosixStoreLock store_lock_;
  PosixDrives drives_;
  PosixClock clock_;
  Host host_;
};

}  // namespace crate
