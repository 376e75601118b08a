// CTRL.MDM, the line configuration file: its first significant character
// chooses the line speed; for the three modem speeds the file goes on with a
// modem command string, sent right after the line is opened and ended by '*'.
// Line feeds are skipped everywhere; a line that starts with an apostrophe is
// a comment, and in the modem string an apostrophe anywhere drops the rest of
// its line.
#pragma once

#include <cstdint>
#include <string_view>

namespace crate {

class Console;
class Files;
class SerialLine;

inline constexpr std::string_view LINE_CONFIG_NAME = "CTRL.MDM";

// The speed bytes of the four choices: rate bits plus 2 for 7 data bits.
inline constexpr std::uint8_t SPEED_300 = 0x42;
inline constexpr std::uint8_t SPEED_1200 = 0x82;
inline constexpr std::uint8_t SPEED_2400 = 0xA2;
inline constexpr std::uint8_t SPEED_9600 = 0xE2;
inline constexpr std::uint8_t DIRECT_LINE_SPEEDS = 0xE0;  // from here on: no modem string

// The speed byte for a speed character: '1', '2', '3', else 9600 bit/s.
std::uint8_t speed_byte_for(std::uint8_t speed_character);
// The line rate of a speed byte in bit/s.
int bits_per_second(std::uint8_t speed_byte);

// Reads CTRL.MDM, sets the line's speed and sends the modem string. Gives 0,
// or -1 after writing the message of the failure ("Can't find CTRL.MDM
// file\n\r", "Can't read ...", "Can't close ...") to the console; the
// program then ends. The line may already be set when a later read fails.
[[nodiscard]] int read_line_config(Files& files, SerialLine& line, Console& console);

}  // namespace crate
