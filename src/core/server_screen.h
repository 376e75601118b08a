// The server's screen areas as the shared code sees them: the banner, the
// status line, the notice line, the bell and the activity letter. The V3.0
// server draws them with ANSI sequences on the console; the V1.0 server
// through its terminal-definition driver.
#pragma once

#include <string_view>

namespace crate {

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
