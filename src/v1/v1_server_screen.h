// The V1.0 server's screen areas, drawn through the terminal-definition
// driver: the banner from row 10, the status line on row 0 with the activity
// letter in its column 78, and the notice line on row 23.
//
// The status and notice lines are written one byte at a time and padded with
// blanks to LINE_WIDTH characters whatever the display width; a longer text
// is written whole and not cut. Unlike the V3.0 screen, a notice that begins
// with a blank is written too, so " " blanks the notice line.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/server_screen.h"

namespace crate {

class TerminalDriver;

inline constexpr std::uint8_t V1_STATUS_ROW = 0;
inline constexpr std::uint8_t V1_BANNER_ROW = 10;
inline constexpr std::uint8_t V1_NOTICE_ROW = 23;
inline constexpr std::uint8_t V1_CONNECTIONS_ROW = 16;  // the first of RecentLines::COUNT
inline constexpr std::uint8_t V1_ACTIVITY_COLUMN = 78;
inline constexpr int LINE_WIDTH = 80;

// The banner's three lines: "CRATE V1.0 for the Model 100" and the maker's
// notice.
inline constexpr std::string_view V1_BANNER_TITLE = "CRATE V1.0 for the Model 100\n\n\r";
inline constexpr std::string_view V1_BANNER_NOTICE_1 = "The PC as the disk drive of a TRS-80 Model 100\n\r";
inline constexpr std::string_view V1_BANNER_NOTICE_2 = "Press ESC for the File Transfer Utility\n\r";

class V1ServerScreen final : public ServerScreen {
 public:
  explicit V1ServerScreen(TerminalDriver& driver) : driver_(driver) {}

  // Clears the screen, then the banner from row 10, column 0.
  void show_banner() override;
  // The text on row 0, padded to LINE_WIDTH.
  void show_status(std::string_view text) override;
  // The text on row 23, padded to LINE_WIDTH; written even when it begins
  // with a blank.
  void show_notice_line(std::string_view text) override;
  // The bell character through the driver (it also blanks the cell under the
  // cursor, as every control character the driver writes does).
  void ring_bell() override;
  // The letter at row 0, column 78.
  void show_activity(char letter) override;
  // The list of the latest connection events from row 16, each padded.
  void show_connection_event(std::string_view text) override;

 private:
  void draw_connection_events();

  // Each byte with its own term_put_code, then blanks up to LINE_WIDTH.
  void put_padded_line(std::string_view text);

  TerminalDriver& driver_;
  RecentLines connection_events_;
  bool any_connection_event_ = false;
};

}  // namespace crate
