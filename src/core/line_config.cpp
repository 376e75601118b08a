#include "core/line_config.h"

#include <array>
#include <optional>

#include "core/ansi_screen.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/serial_line.h"

namespace crate {

namespace {

constexpr std::uint8_t LINE_FEED = 10;
constexpr std::uint8_t CARRIAGE_RETURN = 13;
constexpr std::uint8_t COMMENT = '\'';
constexpr std::uint8_t STRING_END = '*';
constexpr std::size_t CONFIG_BLOCK_SIZE = 256;

// Reads CTRL.MDM byte by byte out of a small buffer filled a block at a
// time; the first read that gives no byte ends the reading.
class ConfigReader {
 public:
  ConfigReader(Files& files, FileHandle file) : files_(files), file_(file) {}

  // read_config_char: the next byte, line feeds skipped; nullopt when a read
  // gives no byte.
  std::optional<std::uint8_t> read_config_char() {
    std::optional<std::uint8_t> byte;
    do {
      byte = next_byte();
    } while (byte == LINE_FEED);
    return byte;
  }

  // skip_config_line: up to and including the next carriage return.
  bool skip_config_line() {
    for (;;) {
      const auto c = read_config_char();
      if (!c) return false;
      if (*c == CARRIAGE_RETURN) return true;
    }
  }

  // first_config_char: the first character that does not begin a comment line.
  std::optional<std::uint8_t> first_config_char() {
    auto c = read_config_char();
    while (c && *c == COMMENT) {
      if (!skip_config_line()) return std::nullopt;
      c = read_config_char();
    }
    return c;
  }

 private:
  std::optional<std::uint8_t> next_byte() {
    if (position_ == length_) {
      const int got = files_.read(file_, block_);
      if (got <= 0) return std::nullopt;
      length_ = static_cast<std::size_t>(got);
      position_ = 0;
    }
    return block_[position_++];
  }

  Files& files_;
  FileHandle file_;
  std::array<std::uint8_t, CONFIG_BLOCK_SIZE> block_{};
  std::size_t position_ = 0;
  std::size_t length_ = 0;
};

// Sends the modem string up to its '*'; false when the file ends first.
bool send_modem_string(ConfigReader& reader, SerialLine& line, std::uint8_t speed_byte) {
  for (;;) {
    const auto c = reader.read_config_char();
    if (!c) return false;
    if (*c == STRING_END || speed_byte >= DIRECT_LINE_SPEEDS) return true;
    if (*c == COMMENT) {
      if (!reader.skip_config_line()) return false;
    } else {
      line.write(std::span(&*c, 1));
    }
  }
}

int fail(Console& console, std::string_view message) {
  put_text(console, message);
  console.flush();
  return -1;
}

}  // namespace

std::uint8_t speed_byte_for(std::uint8_t speed_character) {
  switch (speed_character) {
    case '1': return SPEED_1200;
    case '2': return SPEED_2400;
    case '3': return SPEED_300;
    default: return SPEED_9600;
  }
}

int bits_per_second(std::uint8_t speed_byte) {
  switch (speed_byte) {
    case SPEED_300: return 300;
    case SPEED_1200: return 1200;
    case SPEED_2400: return 2400;
    default: return 9600;
  }
}

int read_line_config(Files& files, SerialLine& line, Console& console) {
  const FileHandle file = files.open_read(LINE_CONFIG_NAME);
  if (file == NO_FILE) return fail(console, "Can't find CTRL.MDM file\n\r");
  ConfigReader reader(files, file);
  const auto speed_character = reader.first_config_char();
  bool read_all = speed_character.has_value();
  if (read_all) {
    const std::uint8_t speed_byte = speed_byte_for(*speed_character);
    read_all = reader.skip_config_line();
    if (read_all) {
      line.set_speed(bits_per_second(speed_byte));
      read_all = send_modem_string(reader, line, speed_byte);
    }
  }
  const int closed = files.close(file);
  if (!read_all) return fail(console, "Can't read CTRL.MDM file\n\r");
  if (closed != 0) return fail(console, "Can't close CTRL.MDM file\n\r");
  return 0;
}

}  // namespace crate
