// A Host over fakes, for running a whole server program in a test. The line
// it opens is the test's `line`, lent to the program (which destroys what it
// opened before the test looks), or none with line_fails set; it counts the
// opens and keeps what the console showed at the first one, what went to the
// error output, and what the start hook was told.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/server.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_console.h"
#include "fakes/fake_drives.h"
#include "fakes/fake_files.h"
#include "fakes/fake_serial_line.h"
#include "fakes/fake_store_lock.h"

namespace crate::fakes {

class BorrowedLine final : public SerialLine {
 public:
  explicit BorrowedLine(SerialLine& line) : line_(line) {}
  int set_speed(int bits_per_second, std::string& error) override { return line_.set_speed(bits_per_second, error); }
  void write(std::span<const std::uint8_t> bytes) override { line_.write(bytes); }
  std::optional<std::uint8_t> read_byte(std::chrono::milliseconds wait) override { return line_.read_byte(wait); }
  void discard_input() override { line_.discard_input(); }
  void discard_before_mark() override { line_.discard_before_mark(); }
  void wait_for_input(bool input_counts) override { line_.wait_for_input(input_counts); }
  ModemStatus modem_status() override { return line_.modem_status(); }
  void set_dtr_rts(bool on) override { line_.set_dtr_rts(on); }
  bool lost() const override { return line_.lost(); }
  std::string lost_reason() const override { return line_.lost_reason(); }
  bool can_come_back() const override { return line_.can_come_back(); }
  bool reopen(std::chrono::milliseconds wait) override { return line_.reopen(wait); }

 private:
  SerialLine& line_;
};

// What the start hook was told, and the store's directory at that moment.
struct HostStart {
  std::string device;
  int speed = 0;
  char directory_letter = 0;
  std::string directory_name;
};

inline constexpr std::string_view FAKE_DEVICE = "the fake line";
inline constexpr std::string_view FAKE_LINE_ERROR = "COM1 is in use by another program";

struct FakeHost {
  FakeHost() { line.set_real_waits(true); }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  FakeConsole console;
  FakeFiles files;
  FakeStoreLock lock;
  FakeDrives drives;
  FakeClock clock;
  FakeSerialLine line;
  int opens = 0;
  bool line_fails = false;
  std::string output_at_open;  // what the console had when the line was first opened
  std::vector<HostStart> starts;
  std::vector<std::string> errors;
  Host host{
      .console = console,
      .files = files,
      .store_lock = lock,
      .drives = drives,
      .clock = clock,
      .open_line = [this](std::string& error, std::string& device) -> std::unique_ptr<SerialLine> {
        if (opens++ == 0) output_at_open = console.output;
        if (line_fails) {
          error = FAKE_LINE_ERROR;
          return nullptr;
        }
        device = FAKE_DEVICE;
        return std::make_unique<BorrowedLine>(line);
      },
      .host_size = {},
      .cycle = std::chrono::milliseconds(1),
      .headless = false,
      .on_start =
          [this](Server& server, const std::string& device, int speed) {
            starts.push_back({device, speed, server.store.directory_letter(),
                              std::string(server.request.directory_name.data(), NAME_SIZE)});
          },
      .error_output = [this](std::string_view error) { errors.emplace_back(error); },
  };
};

}  // namespace crate::fakes
