// The one record of the request being served: the file it names, the selected
// sub-directory, the file's type letter and the activity letter on screen.
#pragma once

#include <array>
#include <cstdint>

namespace crate {

inline constexpr int NAME_SIZE = 9;  // characters of a stored name

// A stored name in memory: nine characters, blank-padded, and a NUL.
using StoreName = std::array<char, NAME_SIZE + 1>;

inline constexpr StoreName BLANK_NAME{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '\0'};

struct CurrentRequest {
  StoreName file_name = BLANK_NAME;
  StoreName directory_name = BLANK_NAME;  // blanks while the main directory is selected
  char file_type = '\0';                  // 'X' while the listing is sent
  char activity = '\0';                   // 'A'..'Z', top right of the screen
};

}  // namespace crate
