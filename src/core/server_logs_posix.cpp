/*
 * Builds the log sinks that the options ask for and keeps one request log over them, which can be
 * rebuilt under another line name. open fills the file and tee members and ends in
 * make_request_log, which rename runs again; log_start, log_started and rename then arm the exit
 * line through started. The exit cleanup gets a pointer to the ServerLogs and reads its current
 * request log, so the log and the cleanup are replaced together.
 */
#include "core/server_logs_posix.h"

#include <unistd.h>

#include <array>

#include "core/server.h"
#include "platform/serial_line_posix.h"

namespace crate {

namespace {

constexpr std::string_view LOG_ROLE = "the log";
constexpr std::string_view TRACE_ROLE = "the trace";
constexpr std::string_view GOES_ON = " (the server goes on without those lines)";

}  // namespace

ServerLogs::~ServerLogs() { unregister_exit_cleanup(cleanup_id_, true); }

int ServerLogs::open(const ServerOptions& options, bool headless, std::string_view program, std::string line_name,
                     std::string& error) {
  // Headless with --log - opens standard output once: the next test skips that name, so a request
  // is not logged twice.
  const bool log_to_output = headless || options.log == STANDARD_OUTPUT_NAME;
  if (log_to_output && !(standard_output_ = PosixLogFile::open(std::string(STANDARD_OUTPUT_NAME), LOG_ROLE, error))) {
    return -1;
  }
  if (!options.log.empty() && options.log != STANDARD_OUTPUT_NAME &&
      !(log_file_ = PosixLogFile::open(options.log, LOG_ROLE, error))) {
    return -1;
  }
  if (!options.trace.empty() && !(trace_file_ = PosixLogFile::open(options.trace, TRACE_ROLE, error))) return -1;
  for (PosixLogFile* file : {standard_output_.get(), log_file_.get(), trace_file_.get()}) {
    if (file != nullptr) file->tell_first_failure(program, GOES_ON);
  }

  request_sink_ = standard_output_ ? standard_output_.get() : log_file_.get();
  if (standard_output_ && log_file_) {
    both_ = std::make_unique<TeeLogSink>(*standard_output_, *log_file_);
    request_sink_ = both_.get();
  }
  if (trace_file_) trace_ = std::make_unique<PacketTrace>(*trace_file_);
  make_request_log(std::move(line_name));
  return 0;
}

void ServerLogs::make_request_log(std::string line_name) {
  // The cleanup goes first, because log_exit uses requests_ without a null test. The old log goes
  // before the tee that it may write to is replaced.
  unregister_exit_cleanup(cleanup_id_, false);
  cleanup_id_ = NO_EXIT_CLEANUP;
  requests_.reset();
  LogSink* sink = request_sink_;
  if (events_ != nullptr) {
    with_events_ = sink != nullptr ? std::make_unique<TeeLogSink>(*sink, *events_) : nullptr;
    sink = sink != nullptr ? static_cast<LogSink*>(with_events_.get()) : events_;
  }
  if (sink == nullptr) return;
  requests_ = std::make_unique<RequestLog>(*sink, std::move(line_name));
}

void ServerLogs::started() {
  // The id test keeps a second call from registering a second exit line.
  if (requests_ && exit_line_ && cleanup_id_ == NO_EXIT_CLEANUP) {
    cleanup_id_ = register_exit_cleanup(&ServerLogs::log_exit, this);
  }
}

void ServerLogs::rename(std::string line_name, LogSink* events, bool exit_line) {
  events_ = events;
  exit_line_ = exit_line;
  make_request_log(std::move(line_name));
  started();
}

void ServerLogs::log_as(std::string_view line_name, std::string_view text) {
  if (!requests_) return;
  // The same choice as in make_request_log; since requests_ exists, at least one of the two sinks
  // does.
  LogSink* sink = with_events_ ? static_cast<LogSink*>(with_events_.get()) : request_sink_;
  if (sink == nullptr) sink = events_;
  RequestLog(*sink, std::string(line_name)).log_event(text);
}

void ServerLogs::attach(Server& server) {
  // The server gets bare pointers, null where no log was asked for. A rename destroys this request
  // log, so a server must be attached after it.
  server.request_observer = requests_.get();
  server.link.set_tap(trace_.get());
}

void ServerLogs::log_start(std::string_view device, int speed) {
  if (!requests_) return;
  std::array<char, SERIAL_PATH_SIZE> store{};
  if (::getcwd(store.data(), store.size()) == nullptr) store[0] = '\0';
  requests_->log_start(store.data(), device, speed);
  started();
}

void ServerLogs::log_started(std::string_view text) {
  log_event(text);
  started();
}

void ServerLogs::log_event(std::string_view text) {
  if (requests_) requests_->log_event(text);
}

void ServerLogs::log_exit(void* logs, bool from_signal) {
  static_cast<ServerLogs*>(logs)->requests_->log_exit(from_signal);
}

}  // namespace crate
