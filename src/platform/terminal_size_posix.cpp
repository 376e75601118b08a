/*
 * Asks standard output's terminal driver for its window size.
 */
#include "platform/terminal_size.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace crate {

std::optional<TerminalSize> host_terminal_size() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return std::nullopt;
  // The ioctl can succeed yet give zeros when no size was set.
  if (size.ws_row == 0 || size.ws_col == 0) return std::nullopt;
  return TerminalSize{size.ws_row, size.ws_col};
}

}  // namespace crate
