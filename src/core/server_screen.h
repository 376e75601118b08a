// The server's screen areas as the shared code sees them: the banner, the
// status line, the notice line, the bell and the activity letter. The V3.0
// server draws them with ANSI sequences on the console; the V1.0 server
// through its terminal-definition driver.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace crate {

// The last few lines of what the connections of a listening server did, as
// the screen shows them under the banner, the newest last; each cut to one
// screen line.
class RecentLines {
 public:
  static constexpr std::size_t COUNT = 6;
  static constexpr std::size_t WIDTH = 79;

  void add(std::string_view text) {
    std::rotate(lines_.begin(), lines_.begin() + 1, lines_.end());
    std::rotate(lengths_.begin(), lengths_.begin() + 1, lengths_.end());
    const std::size_t length = std::min(text.size(), WIDTH);
    std::copy_n(text.begin(), length, lines_.back().begin());
    lengths_.back() = length;
  }
  // Line i, 0 the oldest shown; empty when fewer came.
  std::string_view line(std::size_t i) const { return {lines_[i].data(), lengths_[i]}; }

 private:
  std::array<std::array<char, WIDTH>, COUNT> lines_{};
  std::array<std::size_t, COUNT> lengths_{};
};

class ServerScreen {
 public:
  virtual ~ServerScreen() = default;

  // Clears the screen and shows the start-up banner.
  virtual void show_banner() = 0;
  // Shows text on the status line, erasing the rest of the line.
  virtual void show_status(std::string_view text) = 0;
  // Shows text on the notice line, erasing what an earlier notice left; a
  // text that begins with a blank only clears the line.
  virtual void show_notice_line(std::string_view text) = 0;
  virtual void ring_bell() = 0;
  // Shows the activity letter at the top right of the screen.
  virtual void show_activity(char letter) = 0;
  // Shows what one of the connections of a listening server did (a line of
  // its log) in the list of the latest, under the banner.
  virtual void show_connection_event(std::string_view text) { (void)text; }
};

// The screen of a server without a terminal (standard output a file, a
// pipe or journald): nothing is drawn.
class SilentServerScreen final : public ServerScreen {
 public:
  void show_banner() override {}
  void show_status(std::string_view) override {}
  void show_notice_line(std::string_view) override {}
  void ring_bell() override {}
  void show_activity(char) override {}
};

}  // namespace crate
