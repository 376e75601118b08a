// The V3.0 screen: a handful of ANSI operations on the console (clear the
// screen, clear to the end of the line, move the cursor), the text rule that
// puts a CR before every LF, and the server's screen areas drawn with them.
//
// Rows and columns are written exactly as passed (an ANSI console takes 0 as
// 1), and only their low 8 bits count.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/server_screen.h"

namespace crate {

class Clock;
class Console;

inline constexpr std::int16_t STATUS_ROW = 0;
inline constexpr std::int16_t BANNER_ROW = 10;
inline constexpr std::int16_t NOTICE_ROW = 22;
inline constexpr std::int16_t CONNECTIONS_ROW = 16;  // the first of RecentLines::COUNT
inline constexpr std::int16_t ACTIVITY_ROW = 0;
inline constexpr std::int16_t ACTIVITY_COLUMN = 78;

// Direct console output: one character, masked to its low 7 bits.
void put_char(Console& console, std::uint8_t character);
// Character output of a text, with a CR written in front of every LF.
void put_text(Console& console, std::string_view text);
// An unsigned number in decimal, no leading zeros.
void put_decimal(Console& console, std::uint16_t value);

void clear_screen(Console& console);
void clear_to_end_of_line(Console& console);
void move_cursor(Console& console, std::int16_t row, std::int16_t column);

inline constexpr std::size_t BANNER_LINE_LIMIT = 79;

// The start-up banner: "CRATE V3.0 for the Model 100", then the line in use
// (line_note, cut to one screen line) and how to open the utility.
void show_v3_banner(Console& console, std::string_view line_note);

// The status line and the notice line go to the terminal as soon as they are
// written (during a transfer the console is otherwise looked at only after a
// second of silence on the line). The activity letter, which changes with
// every packet, goes at once too unless the screen was sent less than
// SCREEN_REFRESH_INTERVAL ago; a letter held back goes out with whatever is
// sent next, or when the line falls quiet (PolledPort).
class AnsiServerScreen final : public ServerScreen {
 public:
  // line_note tells the PC user which line the server answers on; clock
  // times the activity letter's refresh.
  AnsiServerScreen(Console& console, Clock& clock, std::string line_note = {})
      : console_(console), clock_(clock), line_note_(std::move(line_note)) {}

  void show_banner() override;
  void show_status(std::string_view text) override;
  void show_notice_line(std::string_view text) override;
  void ring_bell() override;
  void show_activity(char letter) override;
  void show_connection_event(std::string_view text) override;

 private:
  // The list of the latest connection events, on its rows.
  void draw_connection_events();

  // Sends what is queued and notes when.
  void send_to_terminal();

  Console& console_;
  Clock& clock_;
  std::string line_note_;
  std::optional<std::chrono::milliseconds> last_sent_;
  RecentLines connection_events_;
  bool any_connection_event_ = false;
};

}  // namespace crate
