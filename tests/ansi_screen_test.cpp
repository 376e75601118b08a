#include "core/ansi_screen.h"

#include <gtest/gtest.h>

#include "core/edition.h"
#include "core/server.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_console.h"
#include "fakes/fake_files.h"
#include "fakes/fake_store_lock.h"
#include "fakes/scripted_port.h"

namespace crate {
namespace {

struct CursorCase {
  std::int16_t row;
  std::int16_t column;
  const char* bytes;
};

TEST(AnsiScreen, MoveCursorWritesRowAndColumnAsPassed) {
  const CursorCase cases[] = {
      {0, 0, "\x1b[0;0H"},     // no 1 is added
      {0, 78, "\x1b[0;78H"},   // the activity letter
      {22, 0, "\x1b[22;0H"},   // the notice line
      {300, 5, "\x1b[44;5H"},  // only the low 8 bits of the row count
      {100, 255, "\x1b[100;255H"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes + 1);
    fakes::FakeConsole console;
    move_cursor(console, c.row, c.column);
    EXPECT_EQ(console.output, c.bytes);
  }
}

TEST(AnsiScreen, PutDecimalHasNoLeadingZeros) {
  const std::pair<std::uint16_t, const char*> cases[] = {{0, "0"}, {7, "7"}, {100, "100"}, {65535, "65535"}};
  for (const auto& [value, text] : cases) {
    fakes::FakeConsole console;
    put_decimal(console, value);
    EXPECT_EQ(console.output, text);
  }
}

TEST(AnsiScreen, ClearSequences) {
  fakes::FakeConsole console;
  clear_screen(console);
  clear_to_end_of_line(console);
  EXPECT_EQ(console.output, "\x1b[H\x1b[J\x1b[K");
}

TEST(AnsiScreen, TextGetsCarriageReturnBeforeEveryLineFeed) {
  fakes::FakeConsole console;
  put_text(console, "CRATE V3.0 for the Model 100\n\n\r");
  EXPECT_EQ(console.output, "CRATE V3.0 for the Model 100\r\n\r\n\r");
}

TEST(AnsiScreen, DirectOutputIsSevenBits) {
  fakes::FakeConsole console;
  put_char(console, 0xC1);
  EXPECT_EQ(console.output, "A");
}

TEST(AnsiScreen, BannerStartsOnItsRowAfterClearingTheScreen) {
  fakes::FakeConsole console;
  fakes::FakeClock clock;
  AnsiServerScreen screen(console, clock);
  screen.show_banner();
  EXPECT_EQ(console.output.rfind("\x1b[H\x1b[J\x1b[10;0HCRATE V3.0 for the Model 100\r\n\r\n\r", 0), 0u);
}

TEST(AnsiScreen, BannerNamesTheLineOnOneScreenLine) {
  fakes::FakeConsole console;
  fakes::FakeClock clock;
  AnsiServerScreen screen(console, clock, "Line COM1: " + std::string(100, 'x'));
  screen.show_banner();
  EXPECT_NE(console.output.find("\r\n\rLine COM1: " + std::string(BANNER_LINE_LIMIT - 11, 'x') + "\r\n\r"),
            std::string::npos);
}

TEST(AnsiScreen, StatusNoticeAndActivityAreas) {
  fakes::FakeConsole console;
  fakes::FakeClock clock;
  AnsiServerScreen screen(console, clock);
  screen.show_status("Awaiting Command");
  screen.show_notice_line("PC: Bad Command");
  screen.show_notice_line(" ");
  screen.show_activity('B');
  screen.ring_bell();
  EXPECT_EQ(console.output,
            "\x1b[0;0HAwaiting Command\x1b[K"
            "\x1b[22;0HPC: Bad Command\x1b[K"
            "\x1b[22;0H\x1b[K"
            "\x1b[0;78HB"
            "\a");
}

// On a fast line the letter goes out at most once per refresh interval; a
// letter held back goes with the next output sent. Status and notice lines go
// at once.
TEST(AnsiScreen, TheActivityLetterIsSentAtMostOncePerRefreshInterval) {
  fakes::FakeConsole console;
  fakes::FakeClock clock;
  AnsiServerScreen screen(console, clock);
  const struct {
    const char* name;
    std::chrono::milliseconds after;  // since the step before
    char letter;                      // 0: the status line instead
    const char* held_back;
  } steps[] = {
      {"the first letter", {}, 'A', ""},
      {"soon after it", std::chrono::milliseconds{5}, 'B', "\x1b[0;78HB"},
      {"and soon again", std::chrono::milliseconds{5}, 'C', "\x1b[0;78HB\x1b[0;78HC"},
      {"an interval after the first", std::chrono::milliseconds{10}, 'D', ""},
      {"the status line, at once", std::chrono::milliseconds{1}, 0, ""},
      {"a letter right after the status", std::chrono::milliseconds{1}, 'E', "\x1b[0;78HE"},
      {"long after", std::chrono::milliseconds{1000}, 'F', ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    clock.advance(step.after);
    if (step.letter != 0) {
      screen.show_activity(step.letter);
    } else {
      screen.show_status("Receiving a File");
    }
    EXPECT_EQ(console.unflushed(), step.held_back);
  }
}

// A port that notes, at every wait for a packet's first byte, what the
// console holds back; each packet comes SCREEN_REFRESH_INTERVAL after the
// previous one.
class WatchingPort final : public SerialPort {
 public:
  WatchingPort(fakes::ScriptedPort& port, fakes::FakeConsole& console, fakes::FakeClock& clock)
      : port_(port), console_(console), clock_(clock) {}
  void write(std::span<const std::uint8_t> bytes) override {
    port_.write(bytes);
    packet_due_ = true;
  }
  void flush_input() override { port_.flush_input(); }
  int read_byte_with_timeout(int cycles) override {
    if (packet_due_) {
      packet_due_ = false;
      if (!console_.unflushed().empty() && waits_with_output_held++ == 0) first_held_back = console_.unflushed();
      clock_.advance(SCREEN_REFRESH_INTERVAL);
    }
    return port_.read_byte_with_timeout(cycles);
  }
  int waits_with_output_held = 0;
  std::string first_held_back;

 private:
  fakes::ScriptedPort& port_;
  fakes::FakeConsole& console_;
  fakes::FakeClock& clock_;
  bool packet_due_ = true;
};

// During a save the console is not looked at for keys until the line falls
// silent; what the status line and the activity letter show must be on the
// terminal whenever the server waits for the next packet all the same.
TEST(AnsiScreen, TheServersAreasReachTheTerminalBeforeEveryWaitOnTheLine) {
  fakes::FakeConsole console;
  fakes::FakeClock clock;
  AnsiServerScreen screen(console, clock);
  fakes::FakeFiles files;
  fakes::FakeStoreLock lock;
  fakes::ScriptedPort scripted;
  WatchingPort port(scripted, console, clock);
  Server server(V3_EDITION, files, lock, port, screen);
  server.store.select_main_directory();
  scripted.incoming(fakes::kermit_frame('S', 0, "~! @-#&"));
  scripted.incoming(fakes::kermit_frame('F', 1, "D   \"AB.DO    "));
  scripted.incoming(fakes::kermit_frame('D', 2, "ab"));
  scripted.incoming(fakes::kermit_frame('Z', 3));
  scripted.incoming(fakes::kermit_frame('B', 4));
  server.serve_request();
  server.serve_request();
  EXPECT_EQ(files.text("FILE0A.DSK"), std::string("\x02\0ab", 4));
  EXPECT_NE(console.output.find("Receiving a File"), std::string::npos);
  EXPECT_NE(console.output.find("\x1b[0;78HE"), std::string::npos);
  EXPECT_EQ(port.waits_with_output_held, 0) << testing::PrintToString(port.first_held_back);
}

}  // namespace
}  // namespace crate
