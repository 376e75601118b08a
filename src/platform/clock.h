// Time as the programs need it: a monotonic clock and a sleep, so that tests
// can advance time by hand.
#pragma once

#include <chrono>

namespace crate {

class Clock {
 public:
  virtual ~Clock() = default;

  virtual std::chrono::milliseconds now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

}  // namespace crate
