/*
 * Takes a text file from the host to the Model 100 in one pass and turns every outcome into an
 * exit status. run_bootstrap clears the stop flag and calls bootstrap, which reads and shapes the
 * file, picks the speed, opens and sets the line, waits for Enter and hands the text to
 * send_loader_text, with Progress as its observer. The signal handler shares stop_signal with the
 * wait and the sending, which look at it through stop_requested. bootstrap has to return, and so
 * destroy its line and StopOnSignals, before end_by_stop_signal raises the signal again.
 */
#include "bootstrap_posix.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string_view>
#include <variant>

#include "core/line_config.h"
#include "platform/clock_posix.h"
#include "platform/com_link_posix.h"
#include "platform/files_posix.h"
#include "platform/host_file.h"
#include "platform/serial_line.h"

namespace crate::store_tool {

namespace {

constexpr int SERVER_PORT = 1;  // the store's COM1, as crate3-com1 and crate1 take it
// Bounds the delay in noticing a stop: a signal that lands between the look at the flag and poll
// does not interrupt poll, so the timeout brings the loop round.
constexpr int KEY_POLL_MS = 100;
constexpr std::size_t BAR_WIDTH = 30;
// How long the other end of a pseudo-terminal may read nothing at the end.
constexpr std::chrono::seconds TAKING_WAIT{3};
constexpr std::array<int, 4> STOP_SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The handler does nothing but store here, in a type the language lets a handler write. 0 means no
// signal, as signal numbers are positive.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signal_number) { stop_signal = signal_number; }

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT only ask the sending
// to stop, so that the line is put back before the program ends. A signal
// that was ignored stays ignored (nohup).
class StopOnSignals {
 public:
  StopOnSignals() {
    for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
      // Zeroed flags leave SA_RESTART off, so a signal breaks a waiting read with EINTR and
      // wait_for_enter gets back to its look at the flag.
      struct sigaction action {};
      action.sa_handler = on_stop_signal;
      sigemptyset(&action.sa_mask);
      // The first call only asks for the present action. An ignored signal ends the && there, so
      // no handler goes in and installed_ stays false, which keeps the destructor away from it.
      installed_[i] = ::sigaction(STOP_SIGNALS[i], nullptr, &old_[i]) == 0 && old_[i].sa_handler != SIG_IGN &&
                      ::sigaction(STOP_SIGNALS[i], &action, nullptr) == 0;
    }
  }
  ~StopOnSignals() {
    for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
      if (installed_[i]) ::sigaction(STOP_SIGNALS[i], &old_[i], nullptr);
    }
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  std::array<struct sigaction, STOP_SIGNALS.size()> old_{};
  std::array<bool, STOP_SIGNALS.size()> installed_{};
};

bool stop_requested() { return stop_signal != 0; }

// Ends the program as the signal that stopped it would have.
void end_by_stop_signal() {
  // StopOnSignals is gone by now, so the default action is set first; otherwise an action put back
  // by its destructor could swallow the raise.
  const int signal_number = stop_signal;
  if (signal_number == 0) return;
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// The progress: on a terminal one line, redrawn, with a bar; into a pipe or
// a file a line for each line sent and each hold.
class Progress final : public SendObserver {
 public:
  Progress(std::ostream& out, bool bar, std::size_t total) : out_(out), bar_(bar), total_(total) {
    // Shows the empty bar before the first line has gone, which at a low speed can take a while.
    if (bar_) draw();
  }
  void lines_sent(std::size_t sent, std::size_t total) override {
    sent_ = sent;
    if (bar_) {
      draw();
    } else {
      out_ << "line " << sent << " of " << total << " sent" << std::endl;
    }
  }
  void held(bool on) override {
    held_ = on;
    if (bar_) {
      draw();
    } else {
      out_ << (on ? "held by the Model 100 (XOFF)" : "going on (XON)") << std::endl;
    }
  }
  void finish() {
    if (bar_) out_ << "\n";
  }
  std::size_t sent() const { return sent_; }

 private:
  void draw() {
    // Multiplies before dividing, as whole numbers: 2 of 7 lines give 60 / 7 = 8 marks, while 2 /
    // 7 first would give 0. A total of 0 takes the full bar and avoids the division.
    const std::size_t filled = total_ == 0 ? BAR_WIDTH : sent_ * BAR_WIDTH / total_;
    out_ << "\r[" << std::string(filled, '#') << std::string(BAR_WIDTH - filled, '.') << "] " << sent_ << "/" << total_
         << " lines" << (held_ ? HELD_NOTE : std::string_view(BLANK_NOTE)) << std::flush;
  }

  static constexpr std::string_view HELD_NOTE = "  held by the Model 100 (XOFF)";
  // The redraw only writes over the old line, so these blanks must cover the whole of HELD_NOTE or
  // its tail would stay after the XON.
  static constexpr std::string_view BLANK_NOTE = "                              ";
  std::ostream& out_;
  const bool bar_;
  const std::size_t total_;
  std::size_t sent_ = 0;
  bool held_ = false;
};

// The speed: --speed, else the store's CTRL.MDM (read as the servers read
// it), else 9600 bit/s; `source` says which.
int chosen_speed(const BootstrapOptions& options, std::string& source) {
  if (options.speed) {
    source = "--speed";
    return *options.speed;
  }
  PosixFiles files;
  const LineConfig config = take_line_config(files);
  if (config.speed_read) {
    source = std::string(LINE_CONFIG_NAME);
    return bits_per_second(config.speed_byte);
  }
  source = "no " + std::string(LINE_CONFIG_NAME) + " here";
  return DEFAULT_BOOTSTRAP_SPEED;
}

enum class EnterWait { ENTER, INPUT_ENDED, STOPPED };

// Waits for Enter (a line) on standard input.
EnterWait wait_for_enter() {
  for (;;) {
    if (stop_requested()) return EnterWait::STOPPED;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, KEY_POLL_MS);
    // EINTR is no failure here: it falls to the next line's continue, and the loop then sees the
    // stop flag.
    if (ready < 0 && errno != EINTR) return EnterWait::INPUT_ENDED;
    if (ready <= 0) continue;
    char key = 0;
    // Reads a single byte, so whatever follows the line end stays unread; keys before Enter are
    // dropped. A result of 0 is the end of the input.
    const ssize_t got = ::read(STDIN_FILENO, &key, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return EnterWait::INPUT_ENDED;
    if (key == '\n' || key == '\r') return EnterWait::ENTER;
  }
}

std::string shown_name(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

int bootstrap(const std::string& file, const BootstrapOptions& options, std::ostream& out, std::ostream& err) {
  const std::string name = shown_name(file);
  auto fail = [&](const std::string& text) {
    err << "crate-store: " << text << "\n";
    return 1;
  };
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (read_host_file(file, bytes, error) != 0) return fail(error);
  const auto shaped = shape_loader_text(file, bytes);
  if (const auto* refusal = std::get_if<TextRefusal>(&shaped)) {
    const std::string where = refusal->line == 0 ? "" : " line " + std::to_string(refusal->line) + ":";
    return fail(name + ":" + where + " " + refusal->why + "; nothing was sent");
  }
  const LoaderText& text = std::get<LoaderText>(shaped);
  if (text.bytes_after_end > 0) {
    err << "crate-store: warning: " << name << ": the text ends at the Ctrl-Z in line " << text.end_line << "; the "
        << text.bytes_after_end << " byte(s) after it are not sent\n";
  }

  std::string speed_source;
  const int speed = chosen_speed(options, speed_source);
  std::string device_shown;
  const std::unique_ptr<SerialLine> line = open_server_line(options.line, SERVER_PORT, error, device_shown);
  if (line == nullptr) return fail(error + "; nothing was sent");
  if (line->apply(LineSettings{speed, LOADER_DATA_BITS}, error) != 0) return fail(error + "; nothing was sent");
  // From here until bootstrap returns a stop signal only sets the flag, so Ctrl-C at the Enter
  // prompt also leaves through a normal return.
  const StopOnSignals stop_on_signals;

  const std::size_t total = text.line_ends.size();
  out << name << ": " << total << " line(s), " << text.bytes.size() << " bytes with the Ctrl-Z\n"
      << "over " << device_shown << " at " << speed << " bit/s (" << speed_source << "), 8N1 with XON/XOFF\n"
      << model100_instructions(file, speed);
  if (options.now) {
    out << "Sending now.\n" << std::flush;
  } else {
    out << "Then press Enter here to send (Ctrl-C gives up).\n" << std::flush;
    switch (wait_for_enter()) {
      case EnterWait::ENTER: break;
      case EnterWait::INPUT_ENDED:
        return fail("standard input ended before Enter; nothing was sent (--now sends at once)");
      case EnterWait::STOPPED: return fail("stopped; nothing was sent");
    }
  }

  PosixClock clock;
  // The test is on descriptor 1 and not on out, so the caller's stream should be standard output
  // for the bar to suit it.
  Progress progress(out, ::isatty(STDOUT_FILENO) == 1, total);
  const SendOutcome outcome =
      send_loader_text(*line, clock, text, SendSettings{speed, options.line_delay}, progress, stop_requested);
  // Ends the bar's line before any message, which would otherwise be written onto the end of the
  // bar.
  progress.finish();
  if (outcome == SendOutcome::STOPPED) {
    return fail("stopped after " + std::to_string(progress.sent()) + " of " + std::to_string(total) +
                " line(s): the Model 100 has part of the text (SHIFT+BREAK ends its load)");
  }
  // A pseudo-terminal drops what its other end has not read when it closes.
  if (!line->wait_until_taken(TAKING_WAIT)) {
    return fail("the other end of " + device_shown + " has not read the end of the text; it may be incomplete");
  }
  out << "Sent " << total << " line(s) and the Ctrl-Z that ends the text.\n";
  return 0;
}

}  // namespace

int run_bootstrap(const std::string& file, const BootstrapOptions& options, std::ostream& out, std::ostream& err) {
  // Forgets a signal from an earlier call, which would stop this one at its first look.
  stop_signal = 0;
  const int status = bootstrap(file, options, out, err);  // the line is put back when it returns
  // Both streams are flushed before the signal is raised, since its default action ends the
  // process without writing out what they still buffer. The status is returned only when no stop
  // signal came.
  out.flush();
  err.flush();
  end_by_stop_signal();
  return status;
}

}  // namespace crate::store_tool
