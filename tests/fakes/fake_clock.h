// A Clock for tests: time stands still until the test advances it or the code
// sleeps, and every sleep is recorded. A hook sees each new time after a
// sleep, so a test can switch the modem lines at a chosen moment.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "platform/clock.h"

namespace crate::fakes {

class FakeClock final : public Clock {
 public:
  std::chrono::milliseconds now() override { return now_; }
  void sleep(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    if (duration.count() > 0) now_ += duration;
    if (on_sleep) on_sleep(now_);
  }

  void advance(std::chrono::milliseconds duration) { now_ += duration; }

  std::vector<std::chrono::milliseconds> sleeps;  // every sleep asked, in order
  std::function<void(std::chrono::milliseconds)> on_sleep;

 private:
  std::chrono::milliseconds now_{0};
};

}  // namespace crate::fakes
