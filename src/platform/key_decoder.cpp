#include "platform/key_decoder.h"

#include <algorithm>

namespace crate {
namespace {

constexpr std::uint8_t BACKSPACE = 8;
constexpr std::uint8_t DEL = 127;
// Above the number of every key's "ESC [ n ~" sequence; a longer run of
// digits stays at it instead of growing past what an int holds.
constexpr int SEQUENCE_NUMBER_LIMIT = 1000;

// Scan codes of the PC keys that type the printable ASCII characters, shifted
// or not, and of the letter keys that type the control characters with Ctrl.
constexpr std::array<std::uint8_t, 128> make_scan_table() {
  std::array<std::uint8_t, 128> table{};
  const char* const rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  const char* const shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
  const std::uint8_t first_scan[] = {2, 16, 30, 43};
  for (int row = 0; row < 4; ++row) {
    for (int i = 0; rows[row][i] != '\0'; ++i) {
      const auto code = static_cast<std::uint8_t>(first_scan[row] + i);
      table[static_cast<std::uint8_t>(rows[row][i])] = code;
      table[static_cast<std::uint8_t>(shifted[row][i])] = code;
    }
  }
  for (int letter = 'a'; letter <= 'z'; ++letter) {
    table[letter - 'a' + 1] = table[letter];  // Ctrl-A .. Ctrl-Z
  }
  table[0] = table['2'];  // Ctrl-@
  table[' '] = 57;
  table[8] = 14;   // Backspace
  table[9] = 15;   // Tab
  table[10] = 28;  // Ctrl-Enter
  table[13] = 28;  // Enter
  table[27] = 1;   // Esc
  table[28] = 43;  // Ctrl-Backslash
  table[29] = 27;  // Ctrl-]
  table[30] = 7;   // Ctrl-^
  table[31] = 12;  // Ctrl-_
  return table;
}

constexpr std::array<std::uint8_t, 128> SCAN_OF_ASCII = make_scan_table();

// The key of a "ESC [ n ~" sequence by its number n; 0 for none.
std::uint8_t scan_of_tilde_number(int number) {
  switch (number) {
    case 1:
    case 7: return scan::HOME;
    case 2: return scan::INSERT;
    case 3: return scan::DELETE;
    case 4:
    case 8: return scan::END;
    case 5: return scan::PAGE_UP;
    case 6: return scan::PAGE_DOWN;
    default: break;
  }
  if (number >= 11 && number <= 15) return static_cast<std::uint8_t>(scan::F1 + number - 11);
  if (number >= 17 && number <= 21) return static_cast<std::uint8_t>(scan::F1 + 5 + number - 17);
  return 0;
}

// The key of a sequence's final letter (CSI or SS3 form); 0 for none.
std::uint8_t scan_of_final_letter(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A': return scan::UP;
    case 'B': return scan::DOWN;
    case 'C': return scan::RIGHT;
    case 'D': return scan::LEFT;
    case 'H': return scan::HOME;
    case 'F': return scan::END;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return static_cast<std::uint8_t>(scan::F1 + final_byte - 'P');
    default: return 0;
  }
}

// The bytes that follow a UTF-8 lead byte; 0 for a byte that begins none.
int continuation_count(std::uint8_t byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return 1;
  if (byte >= 0xE0 && byte <= 0xEF) return 2;
  if (byte >= 0xF0 && byte <= 0xF4) return 3;
  return 0;
}

bool is_continuation_byte(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// True when byte may follow the bytes of a UTF-8 character begun so far
// (lead byte first): the second byte of an E0, ED, F0 or F4 character has a
// narrower range, which keeps out overlong forms, surrogates and code points
// above U+10FFFF.
bool continues_character(std::uint8_t lead, std::size_t position, std::uint8_t byte) {
  if (!is_continuation_byte(byte)) return false;
  if (position != 1) return true;
  switch (lead) {
    case 0xE0: return byte >= 0xA0;
    case 0xED: return byte <= 0x9F;
    case 0xF0: return byte >= 0x90;
    case 0xF4: return byte <= 0x8F;
    default: return true;
  }
}

bool is_parameter_byte(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
bool is_final_byte(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

}  // namespace

PcKey pc_key_of_byte(std::uint8_t byte) {
  if (byte == DEL) return PcKey{BACKSPACE, SCAN_OF_ASCII[BACKSPACE]};
  if (byte >= SCAN_OF_ASCII.size()) return PcKey{byte, 0};
  return PcKey{byte, SCAN_OF_ASCII[byte]};
}

void KeyDecoder::feed(std::uint8_t byte) {
  switch (kind_) {
    case Sequence::NONE:
      if (byte == ESC) {
        sequence_[0] = byte;
        sequence_length_ = 1;
        kind_ = Sequence::ESCAPE;
      } else if (continuation_count(byte) > 0) {
        start_character(byte);
      } else {
        push_key(pc_key_of_byte(byte));
      }
      return;
    case Sequence::ESCAPE:
      if (byte == '[' || byte == 'O') {
        sequence_[sequence_length_++] = byte;
        kind_ = byte == '[' ? Sequence::CSI : Sequence::SS3;
      } else if (byte == ESC) {
        push_key(pc_key_of_byte(ESC));  // the first ESC stood alone
      } else {
        // ESC and a key together, as a terminal sends Alt and the key.
        give_sequence_as_typed();
        feed(byte);
      }
      return;
    case Sequence::CSI:
    case Sequence::SS3: feed_csi(byte); return;
    case Sequence::CHARACTER: feed_character(byte); return;
    case Sequence::OVERLONG:
      if (is_parameter_byte(byte)) return;
      reset_sequence();
      if (!is_final_byte(byte)) feed(byte);
      return;
  }
}

void KeyDecoder::feed_csi(std::uint8_t byte) {
  // The console of Linux sends F1-F5 as "ESC [ [ A" .. "ESC [ [ E".
  const bool linux_function_key = kind_ == Sequence::CSI && sequence_length_ == 2 && byte == '[';
  if (is_parameter_byte(byte) || linux_function_key) {
    if (sequence_length_ == MAX_KEY_SEQUENCE) {
      reset_sequence();  // no key has a sequence this long: skip it to its end
      kind_ = Sequence::OVERLONG;
      return;
    }
    sequence_[sequence_length_++] = byte;
    return;
  }
  if (is_final_byte(byte)) {
    finish_csi(byte);
    return;
  }
  // ESC, a control character or a byte above 126 cuts the sequence short.
  give_sequence_as_typed();
  feed(byte);
}

void KeyDecoder::start_character(std::uint8_t byte) {
  sequence_[0] = byte;
  sequence_length_ = 1;
  continuation_left_ = continuation_count(byte);
  kind_ = Sequence::CHARACTER;
}

void KeyDecoder::feed_character(std::uint8_t byte) {
  if (!continues_character(sequence_[0], sequence_length_, byte)) {
    // No character after all: its bytes are keys as typed, and this byte
    // begins the next.
    give_sequence_as_typed();
    feed(byte);
    return;
  }
  sequence_[sequence_length_++] = byte;
  if (--continuation_left_ > 0) return;
  reset_sequence();
  push_key(UNKNOWN_KEY);
}

void KeyDecoder::finish_csi(std::uint8_t final_byte) {
  std::uint8_t scan_code = 0;
  if (kind_ == Sequence::CSI && sequence_length_ == 3 && sequence_[2] == '[') {
    if (final_byte >= 'A' && final_byte <= 'E') {
      scan_code = static_cast<std::uint8_t>(scan::F1 + final_byte - 'A');
    }
  } else if (final_byte == '~') {
    int number = 0;
    for (std::size_t i = 2; i < sequence_length_ && sequence_[i] >= '0' && sequence_[i] <= '9'; ++i) {
      number = std::min(number * 10 + (sequence_[i] - '0'), SEQUENCE_NUMBER_LIMIT);
    }
    scan_code = scan_of_tilde_number(number);
  } else {
    scan_code = scan_of_final_letter(final_byte);
  }
  reset_sequence();
  if (scan_code != 0) push_extended(scan_code);
}

void KeyDecoder::quiet_gap_elapsed() {
  if (sequence_pending()) give_sequence_as_typed();
}

void KeyDecoder::give_sequence_as_typed() {
  for (std::size_t i = 0; i < sequence_length_; ++i) push_key(pc_key_of_byte(sequence_[i]));
  reset_sequence();
}

std::optional<PcKey> KeyDecoder::next_key() {
  if (key_count_ == 0) return std::nullopt;
  const PcKey key = keys_[first_key_];
  first_key_ = (first_key_ + 1) % KEY_QUEUE_SIZE;
  --key_count_;
  return key;
}

void KeyDecoder::push_extended(std::uint8_t scan_code) { push_key(PcKey{0, scan_code}); }

void KeyDecoder::push_key(PcKey key) {
  if (key_count_ == KEY_QUEUE_SIZE) return;
  keys_[(first_key_ + key_count_) % KEY_QUEUE_SIZE] = key;
  ++key_count_;
}

void KeyDecoder::reset_sequence() {
  sequence_length_ = 0;
  continuation_left_ = 0;
  kind_ = Sequence::NONE;
}

}  // namespace crate
