/*
 * Reads milliseconds from the steady clock and sleeps through nanosleep, carrying on after
 * signals.
 */
#include "platform/clock_posix.h"

#include <time.h>

#include <cerrno>

namespace crate {

std::chrono::milliseconds PosixClock::now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void PosixClock::sleep(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  timespec left{};
  left.tv_sec = static_cast<time_t>(duration.count() / 1000);
  left.tv_nsec = static_cast<long>(duration.count() % 1000) * 1000000L;
  // nanosleep stores the unslept rest in left, so a retry after EINTR waits only for what remains.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace crate
