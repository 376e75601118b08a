// One PC keystroke as the BIOS keyboard service gives it: the character (0 for
// a key without one) and the PC scan code.
#pragma once

#include <cstdint>

namespace crate {

struct PcKey {
  std::uint8_t character = 0;
  std::uint8_t scan = 0;
};

// A key that the PC keyboard does not have (a character from outside ASCII):
// no character and no scan code, so it fits no question.
inline constexpr PcKey UNKNOWN_KEY{0, 0};

// PC scan codes of the keys that the host terminal sends as escape sequences.
namespace scan {
inline constexpr std::uint8_t F1 = 59;  // F1..F10 are 59..68
inline constexpr std::uint8_t HOME = 71;
inline constexpr std::uint8_t UP = 72;
inline constexpr std::uint8_t PAGE_UP = 73;
inline constexpr std::uint8_t LEFT = 75;
inline constexpr std::uint8_t RIGHT = 77;
inline constexpr std::uint8_t END = 79;
inline constexpr std::uint8_t DOWN = 80;
inline constexpr std::uint8_t PAGE_DOWN = 81;
inline constexpr std::uint8_t INSERT = 82;
inline constexpr std::uint8_t DELETE = 83;
}  // namespace scan

}  // namespace crate
