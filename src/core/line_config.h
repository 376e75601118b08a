// CTRL.MDM, the line configuration file: its first significant character
// chooses the line speed; for the three modem speeds the file goes on with a
// modem command string, sent right after the line is opened and ended by '*'.
// Line feeds are skipped everywhere; a line that starts with an apostrophe is
// a comment, and in the modem string an apostrophe anywhere drops the rest of
// its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/store_file_names.h"

namespace crate {

class Console;
class Files;
class SerialLine;

// The speed bytes of the four choices: rate bits plus 2 for 7 data bits.
inline constexpr std::uint8_t SPEED_300 = 0x42;
inline constexpr std::uint8_t SPEED_1200 = 0x82;
inline constexpr std::uint8_t SPEED_2400 = 0xA2;
inline constexpr std::uint8_t SPEED_9600 = 0xE2;
inline constexpr std::uint8_t DIRECT_LINE_SPEEDS = 0xE0;  // from here on: no modem string
// The line carries 7-bit characters: each byte of the modem string goes out
// with its eighth bit cleared, on a pseudo-terminal as on a device.
inline constexpr std::uint8_t MODEM_CHARACTER_MASK = 0x7F;
// A modem string longer than this is no modem string: the file reads as one
// that cannot be read there (a few dozen characters are what modems take).
inline constexpr std::size_t MODEM_STRING_LIMIT = 65536;

inline constexpr std::string_view NO_CONFIG_MESSAGE = "Can't find CTRL.MDM file\n\r";
inline constexpr std::string_view CONFIG_READ_MESSAGE = "Can't read CTRL.MDM file\n\r";
inline constexpr std::string_view CONFIG_CLOSE_MESSAGE = "Can't close CTRL.MDM file\n\r";

// What CTRL.MDM says, read whole before the line is touched.
struct LineConfig {
  // The speed line was read whole: the line is to be set to speed_byte and
  // sent modem_string, also when a later read failed (the line is then set
  // and sent what came before the failure, and the program ends).
  bool speed_read = false;
  std::uint8_t speed_byte = SPEED_9600;
  std::vector<std::uint8_t> modem_string;  // as read: no line feeds, comments or '*'
  // Empty when the file was read up to its '*' (or its speed line, for the
  // direct line) and closed; otherwise the message that ends the program.
  std::string_view failure;
};

// The speed byte for a speed character: '1', '2', '3', else 9600 bit/s.
std::uint8_t speed_byte_for(std::uint8_t speed_character);
// The line rate of a speed byte in bit/s.
int bits_per_second(std::uint8_t speed_byte);

// Reads CTRL.MDM from files into a LineConfig; touches no line and writes
// nothing. The file is closed again, whatever happened.
[[nodiscard]] LineConfig take_line_config(Files& files);

// Sets the line to the speed and sends the modem string byte by byte (to a
// line with a modem attached: not a network connection), when the speed line
// was read; does nothing otherwise. 0, or -1 when the line
// refused the speed (nothing is sent then), with the reason in error.
[[nodiscard]] int apply_line_config(const LineConfig& config, SerialLine& line, std::string& error);

// Writes the failure's message to the console: -1; 0 when there is none.
[[nodiscard]] int report_line_config(const LineConfig& config, Console& console);

// take_line_config, apply_line_config and report_line_config in turn. Gives 0,
// or -1 after writing the message of the failure ("Can't find CTRL.MDM
// file\n\r", "Can't read ...", "Can't close ...", or the line's refusal of
// the speed) to the console; the program then ends. The line may already be
// set when a later read fails.
[[nodiscard]] int read_line_config(Files& files, SerialLine& line, Console& console);

}  // namespace crate
