// A LogSink for tests: keeps every line (without its time stamp) and gives
// durations from a clock the test advances by hand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log_sink.h"

namespace crate::fakes {

class FakeLogSink final : public LogSink {
 public:
  void write_line(std::string_view text) override { lines.emplace_back(text); }
  std::int64_t elapsed_microseconds() override { return now_us; }

  std::vector<std::string> lines;
  std::int64_t now_us = 0;
};

}  // namespace crate::fakes
