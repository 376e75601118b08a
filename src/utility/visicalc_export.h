// The conversion of a stored Model 100 spreadsheet (a ".CA" file) into a
// VisiCalc text file: one line ">" cell ":" contents CR LF per cell record,
// then the 80-byte closing block of VisiCalc commands.
//
// The walk never reads past the data it is given: a record that runs past
// its end is dropped and the closing block follows the lines already made.
// A line that does not fit the 80-byte line buffer goes out in pieces of 80
// bytes, so nothing of it is lost. Every other byte pattern is converted by
// the rules of the cell records; nothing else is checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/files.h"

namespace crate {

inline constexpr std::size_t SHEET_HEADER_SIZE = 157;
inline constexpr std::uint8_t END_OF_SHEET = 255;
inline constexpr std::size_t VC_LINE_SIZE = 80;
inline constexpr std::uint8_t FORMULA_END = 13;
inline constexpr std::uint8_t CLOSING_PARENTHESIS = 41;
// Characters of the operator codes 0..6; code 7 writes nothing.
inline constexpr std::string_view OPERATOR_CHARS = " ++-*/^";
inline constexpr std::string_view VC_CLOSING_COMMANDS = "/W1\r\n/GOC\r\n/GRA\r\n/GC9\r\n/X>A1:>A1:\r\n";
// Column 0 has no letter of its own; it is named with the character before 'A'.
inline constexpr char COLUMN_0_LETTER = '@';

using VcClosingBlock = std::array<std::uint8_t, VC_LINE_SIZE>;

// The closing block: the commands, then NUL bytes up to 80.
VcClosingBlock make_closing_block();

// Writes the column letters and row digits of a cell, e.g. (12, 27) "AA12".
// Gives the number of characters (at most 5) put into name.
std::size_t cell_name(std::uint8_t row, std::uint8_t column, std::array<char, 5>& name);

// Converts the spreadsheet in data (the stored file's bytes, header first)
// and writes it to the open file, which it always closes. Gives 0, or -1 when
// a write was short or the file could not be closed; the caller reports it.
[[nodiscard]] int export_visicalc(Files& files, FileHandle file, std::span<const std::uint8_t> data);

}  // namespace crate
