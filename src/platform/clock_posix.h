// The host's monotonic clock, and a sleep that does not spin.
#pragma once

#include "platform/clock.h"

namespace crate {

class PosixClock final : public Clock {
 public:
  // Milliseconds of the steady clock since an arbitrary start.
  std::chrono::milliseconds now() override;
  // Sleeps for the whole duration (interrupted sleeps are resumed).
  void sleep(std::chrono::milliseconds duration) override;
};

}  // namespace crate
