// read_line_config on a CTRL.MDM that holds the fuzz input, over in-memory
// files, a fake line and a fake console. The first byte's bits make the
// open (bit 0) or the close (bit 1) fail; the rest is the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/line_config.h"
#include "fakes/fake_console.h"
#include "fakes/fake_files.h"
#include "fakes/fake_serial_line.h"
#include "fuzz_support.h"

namespace crate::fuzz {

inline void run_line_config(std::span<const std::uint8_t> input) {
  InputReader in(input);
  const std::uint8_t choice = in.byte();
  fakes::FakeFiles files;
  fakes::FakeSerialLine line;
  fakes::FakeConsole console;
  files.put(LINE_CONFIG_NAME, in.rest());
  files.fail_next_open = (choice & 1) != 0;
  files.fail_next_close = (choice & 2) != 0;

  const int result = read_line_config(files, line, console);

  FUZZ_CHECK(result == 0 || result == -1);
  FUZZ_CHECK(files.open_handles() == 0);
  FUZZ_CHECK(result == 0 ? console.output.empty()
                         : (console.output == "Can't find CTRL.MDM file\r\n\r" ||
                            console.output == "Can't read CTRL.MDM file\r\n\r" ||
                            console.output == "Can't close CTRL.MDM file\r\n\r"));
  const int speed = line.speed();
  FUZZ_CHECK(speed == 0 || speed == 300 || speed == 1200 || speed == 2400 || speed == 9600);
  FUZZ_CHECK(result == -1 || speed != 0);
  // The modem string goes out without line feeds, comments or its '*' (each
  // byte as the file has it, before its eighth bit is cleared), in 7-bit
  // characters, and only for a modem speed.
  const std::string sent = line.sent();
  FUZZ_CHECK(sent.empty() || (speed != 0 && speed != 9600));
  FUZZ_CHECK(sent.size() <= input.size());
  for (const char c : sent) FUZZ_CHECK((static_cast<std::uint8_t>(c) & ~MODEM_CHARACTER_MASK) == 0);
  files.fail_next_open = (choice & 1) != 0;
  files.fail_next_close = (choice & 2) != 0;
  const LineConfig config = take_line_config(files);
  FUZZ_CHECK(config.modem_string.size() == sent.size());
  for (const std::uint8_t c : config.modem_string) FUZZ_CHECK(c != '\n' && c != '\'' && c != '*');
}

}  // namespace crate::fuzz
