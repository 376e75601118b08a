#include "platform/process_posix.h"

#include <signal.h>

#include <cerrno>
#include <climits>

namespace crate {

std::optional<long long> decimal_number(std::string_view digits, long long largest) {
  if (digits.empty() || digits.size() > MAX_DECIMAL_DIGITS || (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  long long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > largest) return std::nullopt;
  return value;
}

std::optional<pid_t> process_number(std::string_view digits) {
  const std::optional<long long> pid = decimal_number(digits, INT_MAX);
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace crate
