// A log file on the host: the request log and the packet trace of a server,
// or m100's trace. Lines are appended (O_APPEND), each in one write, so two
// logs may share a file; "-" is standard output, which stays open.
//
// A line that cannot be written (a full disk, a pipe whose reader has gone
// with SIGPIPE ignored) is dropped: a log never stops a server. Asked to, the
// file tells the first such failure on standard error, once.
#pragma once

#include <array>
#include <atomic>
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

  // From now on the first line that cannot be written is told on standard
  // error, once for the life of this file: "PROGRAM: Can't write ROLE PATH:
  // REASON" ("ROLE to standard output" for "-"), then the text after (" (the
  // server goes on without those lines)").
  void tell_first_failure(std::string_view program, std::string_view after);

  // Async-signal-safe; a failed write is dropped (a log never stops a server).
  void write_line(std::string_view text) override;
  std::int64_t elapsed_microseconds() override;

 private:
  PosixLogFile(int fd, bool owned, std::string role, std::string path)
      : fd_(fd), owned_(owned), role_(std::move(role)), path_(std::move(path)) {}
  // Tells the failure of a write (error: its errno) as tell_first_failure asked.
  void tell_failure(int error);

  int fd_;
  bool owned_;
  std::string role_;  // "the log", "the trace"
  std::string path_;  // as given; "-" for standard output
  // The message before the reason, and what follows the reason: made before
  // any write, read in a signal handler.
  std::array<char, LOG_LINE_SIZE> notice_{};
  std::size_t notice_length_ = 0;
  std::array<char, LOG_LINE_SIZE> after_{};
  std::size_t after_length_ = 0;
  std::atomic<bool> told_{false};
};

// Whether standard output is a terminal (the server then draws its screen).
bool standard_output_is_terminal();

}  // namespace crate
