/*
 * Builds the Host that a server program runs on, out of members that PosixHost owns. The
 * constructor fills it with references to those members and with callbacks that capture this, so
 * the object must stay in place while the Host is in use. open() comes next and must succeed
 * before the line is opened, because it settles the line's name, the logs and the current
 * directory. What open_line notes in open_note_ is logged later by on_start.
 */
#include "core/host_posix.h"

#include <cstdio>

#include "platform/com_link_posix.h"
#include "platform/console_posix.h"
#include "platform/host_file.h"
#include "platform/log_file_posix.h"
#include "platform/service_manager_posix.h"

namespace crate {

namespace {

// The rows of the PC's text screen, which both editions draw from the top of
// the terminal.
constexpr int SCREEN_ROWS = 25;

// The terminal (or the messages on standard error), opened at first use.
class ConsoleOpenedAtFirstUse final : public Console {
 public:
  explicit ConsoleOpenedAtFirstUse(bool headless) : headless_(headless) {}

  void write(std::uint8_t byte) override { opened().write(byte); }
  void write(std::string_view bytes) override { opened().write(bytes); }
  void flush() override { opened().flush(); }
  // Asking about queued output or ended input opens nothing: before the first use the answer is
  // false.
  bool output_queued() const override { return console_ && console_->output_queued(); }
  bool key_waiting() override { return opened().key_waiting(); }
  std::uint8_t read_key() override { return opened().read_key(); }
  bool input_ended() const override { return console_ && console_->input_ended(); }

 private:
  Console& opened() {
    if (!console_) {
      if (headless_) {
        console_ = std::make_unique<PosixMessageConsole>();
      } else {
        auto terminal = std::make_unique<PosixConsole>();
        // The shell's prompt comes below the screen the program drew.
        terminal->leave_cursor_below_row(SCREEN_ROWS);
        console_ = std::move(terminal);
      }
    }
    return *console_;
  }

  bool headless_;
  std::unique_ptr<Console> console_;
};

}  // namespace

// The initializers run in the order of the members' declaration: console_ needs headless_, and
// host_ comes last because it dereferences console_.
PosixHost::PosixHost(std::string_view program, int port)
    : program_(program),
      port_(port),
      headless_(!standard_output_is_terminal()),
      console_(std::make_unique<ConsoleOpenedAtFirstUse>(headless_)),
      host_{
          .console = *console_,
          .files = files_,
          .store_lock = store_lock_,
          .drives = drives_,
          .clock = clock_,
          .open_line =
              [this](std::string& error, std::string& device_shown) {
                // line_ is read when the callback runs, not here, so the value that open() sets
                // later is the one used.
                return open_server_line(line_, port_, error, device_shown, &open_note_);
              },
          .host_size = host_terminal_size,
          .headless = headless_,
          .on_start =
              [this](Server& server, const std::string& device_shown, int speed) {
                // The logs are attached before the first event is written, and the service manager
                // is told after both.
                logs_.attach(server);
                logs_.log_start(device_shown, speed);
                if (!open_note_.empty()) logs_.log_event(open_note_);
                notify_service_ready("COM" + std::to_string(port_) + " at " + std::to_string(speed) +
                                     " bit/s: " + device_shown);
              },
          .error_output = [this](std::string_view line) { write_error(line); },
      } {
  // A log or console whose reader has gone is a failed write, not the end.
  take_broken_pipes_as_errors();
}

int PosixHost::open(const ServerOptions& options) {
  if (const std::string conflict = screen_conflict(options, !headless_); !conflict.empty()) {
    std::fprintf(stderr, "%s\n", server_usage_error(program_, conflict).c_str());
    return USAGE_ERROR_STATUS;
  }
  std::string error;
  const std::string line_name = options.line.empty() ? "COM" + std::to_string(port_) : options.line;
  // Comes before the store is entered, so that relative log names still count from the starting
  // directory.
  if (logs_.open(options, headless_, program_, line_name, error) != 0) {
    write_error(error);
    return 1;
  }
  // Without a store the current directory stays the same, and the line can be kept as it was
  // given.
  line_ = options.store.empty() ? options.line : absolute_path(options.line);
  host_.end_when_line_lost = options.exit_on_hangup;
  if (!options.store.empty() && enter_directory(options.store, error) != 0) {
    write_error(error);
    return 1;
  }
  remove_abandoned_temporaries();  // left by a server killed while it wrote
  return 0;
}

void PosixHost::write_error(std::string_view line) const {
  // A string_view need not end in a NUL, hence the explicit length.
  std::fprintf(stderr, "%s: %.*s\n", program_.c_str(), static_cast<int>(line.size()), line.data());
}

}  // namespace crate
