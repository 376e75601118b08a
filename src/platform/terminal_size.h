// The size of the host terminal that the program draws on, so that the
// emulated PC screen is drawn only where the terminal can show it.
#pragma once

#include <optional>

namespace crate {

struct TerminalSize {
  int rows = 0;
  int columns = 0;
};

// The size of the terminal on standard output; nullopt when standard output
// is not a terminal or does not tell its size.
std::optional<TerminalSize> host_terminal_size();

}  // namespace crate
