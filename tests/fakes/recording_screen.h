// The server's status screen for tests: each call counted or kept, nothing
// drawn.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/server_screen.h"

namespace crate::fakes {

class RecordingScreen final : public ServerScreen {
 public:
  void show_banner() override { ++banners; }
  void show_status(std::string_view text) override { statuses.emplace_back(text); }
  void show_notice_line(std::string_view text) override { notices.emplace_back(text); }
  void ring_bell() override { ++bells; }
  void show_activity(char letter) override { activity += letter; }

  int banners = 0;
  int bells = 0;
  std::vector<std::string> statuses;
  std::vector<std::string> notices;
  std::string activity;
};

}  // namespace crate::fakes
