// A Clock for tests: time stands still until the test advances it or the code
// sleeps, and every sleep is recorded.
#pragma once

#include <chrono>
#include <vector>

#include "platform/clock.h"

namespace crate::fakes {

class FakeClock final : public Clock {
 public:
  std::chrono::milliseconds now() override { return now_; }
  void sleep(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    if (duration.count() > 0) now_ += duration;
  }

  void advance(std::chrono::milliseconds duration) { now_ += duration; }

  std::vector<std::chrono::milliseconds> sleeps;  // every sleep asked, in order

 private:
  std::chrono::milliseconds now_{0};
};

}  // namespace crate::fakes
