// The logs of one server run, as its options and its standard output ask:
// the request log on standard output when that is no terminal (headless),
// and in the --log file; the packet trace in the --trace file. The request
// log gets a line at start and one at exit, also when a signal ends the
// program (an exit cleanup); a server that never started (a store, CTRL.MDM
// or a line it cannot use: the reason is on standard error) logs neither.
// A log that cannot be written is told once on standard error
// ("crate3-com1: Can't write the log to standard output: Broken pipe ...")
// and the server goes on.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/request_log.h"
#include "core/server_options.h"
#include "link/packet_trace.h"
#include "platform/exit_cleanup_posix.h"
#include "platform/log_file_posix.h"

namespace crate {

class Server;

class ServerLogs {
 public:
  ServerLogs() = default;
  // Writes the exit line (when there is a request log).
  ~ServerLogs();
  ServerLogs(const ServerLogs&) = delete;
  ServerLogs& operator=(const ServerLogs&) = delete;

  // Opens the logs; program names the failures told on standard error,
  // line_name is the line as the log names it ("COM1", or the device of
  // --line). Gives 0, or -1 with the reason in error.
  [[nodiscard]] int open(const ServerOptions& options, bool headless, std::string_view program, std::string line_name,
                         std::string& error);

  // The request log and the packet trace of server, where asked for.
  void attach(Server& server);
  // The line at start: the store (the current directory), the line's speed
  // and the device as it is shown. From now on the exit line is written.
  void log_start(std::string_view device, int speed);
  // A line that starts the run in place of log_start's (the server that
  // listens: "COM1 listen ..."); from now on the exit line is written.
  void log_started(std::string_view text);
  // Any other line of the request log ("COM1 TEXT").
  void log_event(std::string_view text);
  // From now on the request log names the line line_name (a connection's
  // process: "COM1#3@127.0.0.1:40112") and, with events, goes there too (to
  // the screen of the server on the terminal); with exit_line this process
  // has started (its opening was logged) and writes its exit line when it
  // ends, without it none. For a process whose parent's exit line is not its
  // own (forget_exit_cleanups first).
  void rename(std::string line_name, LogSink* events, bool exit_line);
  // A line of the request log under another line's name (the opening or the
  // refusal of a connection, written by the process that accepts them).
  void log_as(std::string_view line_name, std::string_view text);

 private:
  static void log_exit(void* logs, bool from_signal);
  // The request log over the sinks there are (none: no request log).
  void make_request_log(std::string line_name);
  // The run has started: the exit line is written when it ends (once it
  // has a request log, and where exit lines are this process's).
  void started();

  std::unique_ptr<PosixLogFile> standard_output_;
  std::unique_ptr<PosixLogFile> log_file_;
  std::unique_ptr<PosixLogFile> trace_file_;
  std::unique_ptr<TeeLogSink> both_;
  LogSink* request_sink_ = nullptr;  // the log files of the request log (standard output, --log, both)
  LogSink* events_ = nullptr;        // see rename
  std::unique_ptr<TeeLogSink> with_events_;
  std::unique_ptr<RequestLog> requests_;
  std::unique_ptr<PacketTrace> trace_;
  ExitCleanupId cleanup_id_ = NO_EXIT_CLEANUP;
  bool exit_line_ = true;  // see rename
};

}  // namespace crate
