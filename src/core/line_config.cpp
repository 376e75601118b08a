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

// Reads the modem string up to its '*' into config; false when the file ends
// first.
bool read_modem_string(ConfigReader& reader, LineConfig& config) {
  for (;;) {
    const auto c = reader.read_config_char();
    if (!c) return false;
    if (*c == STRING_END || config.speed_byte >= DIRECT_LINE_SPEEDS) return true;
    if (*c == COMMENT) {
      if (!reader.skip_config_line()) return false;
    } else {
      if (config.modem_string.size() == MODEM_STRING_LIMIT) return false;
      config.modem_string.push_back(*c);
    }
  }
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

LineConfig take_line_config(Files& files) {
  LineConfig config;
  const FileHandle file = files.open_read(LINE_CONFIG_NAME);
  if (file == NO_FILE) {
    config.failure = NO_CONFIG_MESSAGE;
    return config;
  }
  ConfigReader reader(files, file);
  const auto speed_character = reader.first_config_char();
  bool read_all = speed_character.has_value();
  if (read_all) {
    config.speed_byte = speed_byte_for(*speed_character);
    read_all = reader.skip_config_line();
    config.speed_read = read_all;
    read_all = read_all && read_modem_string(reader, config);
  }
  const int closed = files.close(file);
  if (!read_all) {
    config.failure = CONFIG_READ_MESSAGE;
  } else if (closed != 0) {
    config.failure = CONFIG_CLOSE_MESSAGE;
  }
  return config;
}

int apply_line_config(const LineConfig& config, SerialLine& line, std::string& error) {
  if (!config.speed_read) return 0;
  if (line.set_speed(bits_per_second(config.speed_byte), error) != 0) return -1;
  if (!line.modem_attached()) return 0;  // a connection: no modem at this end
  for (const std::uint8_t c : config.modem_string) {
    const std::uint8_t character = c & MODEM_CHARACTER_MASK;
    line.write(std::span(&character, 1));
  }
  return 0;
}

int report_line_config(const LineConfig& config, Console& console) {
  if (config.failure.empty()) return 0;
  put_text(console, config.failure);
  console.flush();
  return -1;
}

int read_line_config(Files& files, SerialLine& line, Console& console) {
  const LineConfig config = take_line_config(files);
  std::string error;
  if (apply_line_config(config, line, error) != 0) {
    put_text(console, error + "\n\r");
    console.flush();
    return -1;
  }
  return report_line_config(config, console);
}

}  // namespace crate
