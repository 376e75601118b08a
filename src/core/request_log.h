// The request log: one plain line for every request a server handles, for a
// log file, journald or a look at what the Model 100 asked for.
//
//   2026-12-30T09:28:01.123456Z COM1 save NOTES.DO 1234 ok 12.345ms
//   2026-12-30T09:28:02.000100Z COM1 kill OLD.DO - PC: File Not Found Error 0.210ms
//
// After the time stamp (the sink's): the line, the request (dir, load, save,
// kill, size, select; a full Kermit's type, space, help, finish, bye;
// "unknown" with the packet type for anything else), the
// name (the file, or for dir and select the sub-directory; "-" for none or
// the main directory), the bytes moved or the size told ("-" when none; for a
// load or listing given up, the bytes the other side acknowledged), the
// result ("ok", the "PC: ..." text of the error report, "given up" when a
// transfer ran out of tries with no error report, "refused" for a full
// Kermit's file refused by its attributes; a failure whose cause the Model
// 100 is not told, such as the store lock, adds it in parentheses) and the
// time it took. A full Kermit's transfer of several files gives one line per
// file.
// Names are escaped so that a line holds printable characters only and no
// blank within a field. A line at start and one at exit frame the run; the
// loss of the line and its return have lines of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/log_sink.h"

namespace crate {

// The Model 100's requests, and the REMOTE commands of a full Kermit that
// have none of their own (a full Kermit's directory, delete and cd are dir,
// kill and select).
enum class RequestKind { DIR, LOAD, SAVE, KILL, SIZE, SELECT, TYPE, SPACE, HELP, FINISH, BYE, UNKNOWN };

// What the server tells of one request when it is done.
struct RequestRecord {
  RequestKind kind = RequestKind::UNKNOWN;
  std::string_view name;        // blank-padded or empty: none
  int bytes = -1;               // -1: none
  std::string_view error;       // the error report's text; empty: none
  std::string_view cause;       // what made it fail, beyond that text; empty: nothing more
  bool given_up = false;        // a transfer that ended without finishing
  bool refused = false;         // a full Kermit's file refused by its attributes
  std::uint8_t type = 0;        // RequestKind::UNKNOWN: the packet type,
  std::uint8_t subcommand = 0;  // and of a generic request the sub-command (0: none)
};

// Told of every request the server handles (not of time-outs, bad packets,
// or the repeat of an end of file already acknowledged).
class RequestObserver {
 public:
  virtual ~RequestObserver() = default;
  virtual void request_started() = 0;
  virtual void request_ended(const RequestRecord& record) = 0;
  // The line was lost, for reason; closed: a line that never comes back
  // (a connection that ended).
  virtual void line_lost(std::string_view reason, bool closed) {
    (void)reason;
    (void)closed;
  }
  // The lost line is back.
  virtual void line_back() {}
};

class RequestLog final : public RequestObserver {
 public:
  // line_name: the line as the log names it ("COM1", or the device).
  RequestLog(LogSink& sink, std::string line_name) : sink_(sink), line_name_(std::move(line_name)) {}

  void request_started() override { started_us_ = sink_.elapsed_microseconds(); }
  void request_ended(const RequestRecord& record) override;
  // "COM1 line lost (hang-up)", and for a line that never comes back (a
  // connection) "COM1 closed (by the peer)".
  void line_lost(std::string_view reason, bool closed) override;
  // "COM1 line back".
  void line_back() override;
  // "COM1 TEXT": any other event of the line, text as it is (printable).
  void log_event(std::string_view text);

  // "COM1 start store DIR speed 9600 line DEVICE" (the device last, as
  // shown to the user, blanks kept).
  void log_start(std::string_view store, std::string_view device, int speed);
  // "COM1 exit", or "COM1 exit on a signal". Async-signal-safe when the
  // sink's write_line is.
  void log_exit(bool from_signal);

 private:
  LogSink& sink_;
  std::string line_name_;
  std::int64_t started_us_ = 0;
};

// The word of a request kind in the log.
std::string_view request_kind_name(RequestKind kind);

}  // namespace crate
