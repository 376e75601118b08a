// term_load and term_put_string of the V1.0 terminal driver on an emulated
// PC screen, then a drawing of that screen on a fake host console.
//
// The first byte holds the choices: bit 0 a 40-column screen, bit 1 an empty
// name (nothing loaded), bit 2 no IBMPC.D at all. The second gives the file's
// length (below 16: 32 times it, short of a definition; else 512 to 519
// bytes), whose bytes follow. Then a count of keystrokes (0 to 7) and their
// character and scan code bytes, then the host size for the drawing; the
// rest is the text written to the screen.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string_view>

#include "fakes/fake_console.h"
#include "fakes/fake_files.h"
#include "fuzz_support.h"
#include "v1/pc_keyboard.h"
#include "v1/pc_text_screen.h"
#include "v1/terminal_driver.h"

namespace crate::fuzz {

class FuzzKeyboard final : public PcKeyboard {
 public:
  PcKey read_key() override {
    if (keys.empty()) return PcKey{27, 1};
    const PcKey key = keys.front();
    keys.pop_front();
    return key;
  }
  bool key_waiting() override { return !keys.empty(); }
  void discard_keys() override { keys.clear(); }

  std::deque<PcKey> keys;
};

inline void check_screen_state(const PcTextScreen& screen, const TerminalDriver& driver) {
  const CursorPosition cursor = screen.cursor(0);
  FUZZ_CHECK(cursor.row < PC_SCREEN_ROWS && cursor.column < screen.columns());
  const TerminalState& state = driver.state();
  FUZZ_CHECK(state.last_row < PC_SCREEN_ROWS && state.last_column < screen.columns());
  FUZZ_CHECK(state.window_top <= state.last_row && state.window_left <= state.last_column);
}

inline void run_terminal(std::span<const std::uint8_t> input) {
  InputReader in(input);
  const std::uint8_t choice = in.byte();
  PcTextScreen screen((choice & 1) != 0 ? 40 : PC_SCREEN_MAX_COLUMNS);
  FuzzKeyboard keyboard;
  fakes::FakeFiles files;
  const std::uint8_t length_choice = in.byte();
  const std::size_t length = length_choice < 16 ? length_choice * 32u : TERMINAL_DEFINITION_SIZE + length_choice % 8u;
  const auto file = in.bytes(length);
  if ((choice & 4) == 0) files.put("IBMPC.D", file);

  TerminalDriver driver(screen, keyboard, files);
  const TerminalDefinition before = driver.definition();
  const std::uint64_t generation = screen.generation();
  const std::string_view name = (choice & 2) != 0 ? std::string_view() : std::string_view("IBMPC.D");
  const int loaded = driver.term_load(name);
  FUZZ_CHECK(loaded == 0 || loaded == -1);
  FUZZ_CHECK(files.open_handles() == 0);
  const bool complete = (choice & 4) == 0 && file.size() >= TERMINAL_DEFINITION_SIZE;
  FUZZ_CHECK(loaded == ((name.empty() || complete) ? 0 : -1));
  if (loaded == -1) {
    FUZZ_CHECK(driver.definition().bytes == before.bytes);
    FUZZ_CHECK(screen.generation() == generation);
    driver.term_init();
  }
  FUZZ_CHECK(driver.definition().rows() == TERM_SCREEN_ROWS);
  FUZZ_CHECK(driver.definition().columns() == screen.columns());
  for (int entry = 0; entry < KEY_MAP_BUILT_IN; ++entry) {
    FUZZ_CHECK(driver.definition().key_map(entry).key == BUILT_IN_KEYS[static_cast<std::size_t>(entry)]);
  }
  check_screen_state(screen, driver);

  const int keys = in.byte() % 8;
  for (int k = 0; k < keys; ++k) {
    const std::uint8_t character = in.byte();
    keyboard.keys.push_back(PcKey{character, in.byte()});
  }
  for (int k = 0; k < keys; ++k) {
    const int key = driver.term_read_key();
    FUZZ_CHECK(key >= 0 && key <= 255);
  }

  const int host_rows = in.byte() % (PC_SCREEN_ROWS + 2);
  const int host_columns = in.byte() % (PC_SCREEN_MAX_COLUMNS + 2);
  const auto text_bytes = in.rest();
  const std::string_view text(reinterpret_cast<const char*>(text_bytes.data()), text_bytes.size());
  const int written = driver.term_put_string(text);
  FUZZ_CHECK(written >= 0 && static_cast<std::size_t>(written) <= text.size());
  const std::size_t nul = text.find('\0');
  FUZZ_CHECK(nul == std::string_view::npos ? static_cast<std::size_t>(written) == text.size()
                                           : static_cast<std::size_t>(written) >= nul);
  check_screen_state(screen, driver);

  fakes::FakeConsole console;
  PcScreenRenderer renderer(screen, console);
  renderer.set_host_size(host_rows, host_columns);
  renderer.render();
  renderer.render();
  renderer.restore();
}

}  // namespace crate::fuzz
