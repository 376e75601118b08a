// The terminal-definition driver of the V1.0 program: every byte it writes to
// the screen and every key it reads passes through here.
//
// Output bytes below 128 are characters; bytes from 128 up are control codes
// (clear, cursor moves, display attributes), two of them with argument bytes.
// Keys are looked up in the 32-entry key map of the terminal definition loaded
// from IBMPC.D: a key found in entry k reads as 128 + k. The driver works on
// the BIOS video services of a PcTextScreen and the BIOS keyboard; it draws
// nothing itself on the host and is single-threaded.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "store/store_file_names.h"

namespace crate {

class Files;
class PcKeyboard;
class PcTextScreen;

inline constexpr int KEY_MAP_SIZE = 32;
inline constexpr int KEY_MAP_BUILT_IN = 6;  // entries 0-5 are set by term_init
inline constexpr int TERM_KEY_BASE = 128;   // entry k reads as 128 + k

// Offsets in the definition (and in IBMPC.D, which is loaded whole).
inline constexpr int DEFINITION_CLEARED_OFFSET = 1;
inline constexpr int DEFINITION_ROWS_OFFSET = 30;
inline constexpr int DEFINITION_COLUMNS_OFFSET = 31;
inline constexpr int DEFINITION_KEY_MAP_OFFSET = 34;

// Output codes.
inline constexpr std::uint8_t TERM_CLEAR_SCREEN = 128;
inline constexpr std::uint8_t TERM_HOME = 129;
inline constexpr std::uint8_t TERM_UP = 130;
inline constexpr std::uint8_t TERM_DOWN = 131;
inline constexpr std::uint8_t TERM_RIGHT = 132;
inline constexpr std::uint8_t TERM_LEFT = 133;
inline constexpr std::uint8_t TERM_CLEAR_LINE = 138;
inline constexpr std::uint8_t TERM_CLEAR_REST = 139;
inline constexpr std::uint8_t TERM_NORMAL = 160;
inline constexpr std::uint8_t TERM_REVERSE = 161;
inline constexpr std::uint8_t TERM_BLINK = 164;
inline constexpr std::uint8_t TERM_BLINK_REVERSE = 165;
inline constexpr std::uint8_t TERM_GOTO = 241;
inline constexpr std::uint8_t TERM_GOTO_ROW = 242;
inline constexpr std::uint8_t TERM_LITERAL = 255;

inline constexpr std::uint8_t TERM_LAST_ROW = 24;
inline constexpr std::uint8_t TERM_SCREEN_ROWS = 25;
inline constexpr std::uint8_t NORMAL_ATTRIBUTE = 0x07;         // light grey on black
inline constexpr std::uint8_t REVERSE_ATTRIBUTE = 0x70;        // black on light grey
inline constexpr std::uint8_t BLINK_ATTRIBUTE = 0x8F;          // blinking bright white
inline constexpr std::uint8_t BLINK_REVERSE_ATTRIBUTE = 0xF0;  // blinking black on grey

// The scan codes that term_init puts in key map entries 0 to 5: Del, Home,
// Up, Down, Right, Left, which read as 128 to 133.
inline constexpr std::array<std::uint8_t, KEY_MAP_BUILT_IN> BUILT_IN_KEYS{83, 71, 72, 80, 77, 75};

// One key map entry: byte 0 is the key it stands for (a control character 1
// to 31, or the scan code of a key without a character); byte 1 is not read.
struct KeyMapEntry {
  std::uint8_t key = 0;
  std::uint8_t unused = 0;
};

// The 512-byte terminal definition, laid out as IBMPC.D is.
struct TerminalDefinition {
  std::array<std::uint8_t, TERMINAL_DEFINITION_SIZE> bytes{};

  std::uint8_t& rows() { return bytes[DEFINITION_ROWS_OFFSET]; }
  std::uint8_t rows() const { return bytes[DEFINITION_ROWS_OFFSET]; }
  std::uint8_t& columns() { return bytes[DEFINITION_COLUMNS_OFFSET]; }
  std::uint8_t columns() const { return bytes[DEFINITION_COLUMNS_OFFSET]; }
  KeyMapEntry key_map(int entry) const {
    const auto offset = static_cast<std::size_t>(DEFINITION_KEY_MAP_OFFSET + 2 * entry);
    return KeyMapEntry{bytes[offset], bytes[offset + 1]};
  }
  void set_key(int entry, std::uint8_t key) {
    bytes[static_cast<std::size_t>(DEFINITION_KEY_MAP_OFFSET + 2 * entry)] = key;
  }
};

struct TerminalState {
  std::uint8_t window_top = 0;
  std::uint8_t window_left = 0;
  std::uint8_t last_row = TERM_LAST_ROW;
  std::uint8_t last_column = 79;
  std::uint8_t attribute = NORMAL_ATTRIBUTE;
  std::uint8_t normal_attribute = NORMAL_ATTRIBUTE;
  std::uint8_t reverse_attribute = REVERSE_ATTRIBUTE;
  std::uint8_t blink_attribute = BLINK_ATTRIBUTE;
  std::uint8_t blink_reverse_attribute = BLINK_REVERSE_ATTRIBUTE;
  std::uint8_t pending_key = 0;
  bool literal_next = false;
  std::uint8_t active_page = 0;
  std::uint8_t teletype_colour = NORMAL_ATTRIBUTE;
};

class TerminalDriver {
 public:
  // The definition starts all zero; nothing is drawn until term_load or
  // term_init runs.
  TerminalDriver(PcTextScreen& screen, PcKeyboard& keyboard, Files& files);

  // Loads the first 512 bytes of the named file (the name ends at its end or
  // at a NUL), then runs term_init: 0. An empty name loads nothing and runs
  // term_init: 0. A file that cannot be
  // opened or holds fewer than 512 bytes: -1, with the definition, the state
  // and the screen unchanged.
  [[nodiscard]] int term_load(std::string_view name);
  // Applies the IBM PC defaults: screen size from the video mode, attributes,
  // key map entries 0-5; drops the type-ahead and clears the screen.
  void term_init();
  // The next key: a pending key as it is, else a key from the keyboard
  // mapped through the key map (128 + entry), else its 7-bit character, or
  // its scan code when it has none. 0..255.
  int term_read_key();
  // Makes key the next value of term_read_key; 0 drops every key typed so far.
  void term_set_pending_key(std::uint8_t key);
  // Writes one character or carries out one code; first and second are the
  // argument bytes of TERM_GOTO and TERM_GOTO_ROW. Gives the bytes consumed:
  // 1, 2 for TERM_GOTO_ROW, 3 for TERM_GOTO, 0 for an unassigned code.
  int term_put_code(std::uint8_t code, std::uint8_t first = 0, std::uint8_t second = 0);
  // Writes the text up to its end or its first NUL, each code with its
  // argument bytes; an argument byte missing at the end reads as 0. Gives the
  // number of bytes before the end (or the NUL).
  int term_put_string(std::string_view text);
  // Blanks the screen with the current attribute and homes the cursor.
  void term_clear_screen();

  const TerminalDefinition& definition() const { return definition_; }
  TerminalDefinition& definition() { return definition_; }
  const TerminalState& state() const { return state_; }

 private:
  void put_plain_character(std::uint8_t character);
  void clear_rest(std::uint8_t row, std::uint8_t column);
  void move_cursor_if_on_screen(std::uint8_t row, std::uint8_t column);
  void select_attribute(std::uint8_t attribute);

  PcTextScreen& screen_;
  PcKeyboard& keyboard_;
  Files& files_;
  TerminalDefinition definition_{};
  TerminalState state_{};
};

}  // namespace crate
