// A log file on the host: the request log and the packet trace of a server,
// or m100's trace. Lines are appended (O_APPEND), each in one write, so two
// logs may share a file; "-" is standard output, which stays open.
#pragma once

#include <memory>
#include <string>

#include "platform/log_sink.h"

namespace crate {

class PosixLogFile final : public LogSink {
 public:
  // Opens path for appending, creating it (mode 0666 less the umask); "-"
  // takes standard output. nullptr on failure, with "Can't open ROLE PATH:
  // REASON" in error (role: what the file is for, "the log" or "the trace").
  static std::unique_ptr<PosixLogFile> open(const std::string& path, std::string_view role, std::string& error);
  // Standard error, which stays open (m100's trace, whose standard output
  // may carry a file).
  static std::unique_ptr<PosixLogFile> standard_error();

  ~PosixLogFile() override;
  PosixLogFile(const PosixLogFile&) = delete;
  PosixLogFile& operator=(const PosixLogFile&) = delete;

  // Async-signal-safe; a failed write is dropped (a log never stops a server).
  void write_line(std::string_view text) override;
  std::int64_t elapsed_microseconds() override;

 private:
  PosixLogFile(int fd, bool owned) : fd_(fd), owned_(owned) {}

  int fd_;
  bool owned_;
};

// Whether standard output is a terminal (the server then draws its screen).
bool standard_output_is_terminal();

}  // namespace crate
