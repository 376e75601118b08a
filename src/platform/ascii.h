// The ASCII codes that CRATE names, shared by every layer: the console's
// keys and screen, the line's packets, the store's names, the utility's
// dialogue. Pure constants; nothing here touches the host.
#pragma once

#include <cstdint>

namespace crate {

inline constexpr std::uint8_t BELL = 7;
inline constexpr std::uint8_t ESC = 27;
inline constexpr std::uint8_t FIRST_PRINTABLE = 32;  // the space
inline constexpr std::uint8_t LAST_PRINTABLE = 126;  // '~'

}  // namespace crate
