// The terminal definition delivered as IBMPC.D: the built-in keys of the
// driver, and in key map entries 6 to 31 the further keys of a PC keyboard,
// each with its own value 134 to 159. The build writes the file from here
// (tools/ibmpc_d), so the delivered bytes and the driver share one layout.
#pragma once

#include <array>
#include <cstdint>

#include "v1/terminal_driver.h"

namespace crate {

inline constexpr int IBMPC_EXTRA_KEYS = KEY_MAP_SIZE - KEY_MAP_BUILT_IN;  // 26

// One further key of the delivered definition: its entry and scan code.
struct IbmpcKey {
  int entry;               // key map entry; reads as 128 + entry
  std::uint8_t scan_code;  // BIOS scan code (the key has no character)
  const char* name;
};

// Entries 6 to 31, in order. Every value is a scan code of a key without a
// character, 32 or more, so no control character and no ordinary key is
// taken from the callers (ESC stays 27, Backspace 8, Enter 13).
inline constexpr std::array<IbmpcKey, IBMPC_EXTRA_KEYS> IBMPC_KEYS{{
    {6, 79, "End"},         {7, 73, "PgUp"},       {8, 81, "PgDn"},        {9, 82, "Ins"},
    {10, 59, "F1"},         {11, 60, "F2"},        {12, 61, "F3"},         {13, 62, "F4"},
    {14, 63, "F5"},         {15, 64, "F6"},        {16, 65, "F7"},         {17, 66, "F8"},
    {18, 67, "F9"},         {19, 68, "F10"},       {20, 115, "Ctrl-Left"}, {21, 116, "Ctrl-Right"},
    {22, 119, "Ctrl-Home"}, {23, 117, "Ctrl-End"}, {24, 132, "Ctrl-PgUp"}, {25, 118, "Ctrl-PgDn"},
    {26, 133, "F11"},       {27, 134, "F12"},      {28, 135, "Shift-F11"}, {29, 136, "Shift-F12"},
    {30, 137, "Ctrl-F11"},  {31, 138, "Ctrl-F12"},
}};

// The 512 bytes of IBMPC.D: 25 rows and 80 columns, the built-in keys in
// entries 0 to 5 (term_init puts them there anyway), IBMPC_KEYS in entries 6
// to 31, every other byte 0.
TerminalDefinition ibmpc_definition();

}  // namespace crate
