// The one key decoder of the host terminal: turns the bytes that a terminal
// sends for a keystroke into PC keystrokes (character and scan code).
//
// Ordinary bytes become one key each, with the PC scan code of the key that
// types them where there is one. The xterm and VT escape sequences of the keys
// without a character (arrows, Home, End, Ins, Del, PgUp, PgDn, F1-F10, in their
// CSI, SS3 and "~" forms) become one key of character 0 and the key's scan code;
// modifiers in a sequence are ignored. A recognised sequence for a key that the
// PC lacks (mouse, focus, F11...) is dropped whole. Since ESC also begins every
// sequence, a lone ESC is only known once the terminal has been quiet for
// KEY_QUIET_GAP: the caller tells that with quiet_gap_elapsed(), and then an
// unfinished sequence is given as the keys that were typed.
//
// A character from outside ASCII (a whole, valid UTF-8 sequence of two to four
// bytes) is one UNKNOWN_KEY: no PC program sees its bytes, which V1.0 would
// fold to seven bits ("\xc3\xb4" into 'C' and '4'). A byte from 128 up that
// is no part of such a character (a lone one, one of a sequence cut short or
// malformed, or a quiet gap after a begun one) is a key of that character
// and no scan code, as the PC keyboard gives one typed with Alt and the
// numeric keypad.
//
// Pure logic, no host calls: the console feeds it bytes and time-outs.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/ascii.h"
#include "platform/pc_key.h"

namespace crate {

inline constexpr std::chrono::milliseconds KEY_QUIET_GAP{50};
// The longest escape sequence kept; a longer one is dropped up to its end.
inline constexpr std::size_t MAX_KEY_SEQUENCE = 16;
// Decoded keys not yet taken; keys beyond it are dropped, as the BIOS
// type-ahead buffer drops them when it is full.
inline constexpr std::size_t KEY_QUEUE_SIZE = 64;

// The PC keystroke of one ordinary byte typed at the terminal: the byte as the
// character and the scan code of the PC key that types it (0 when the byte has
// no simple PC key). DEL (127), which a terminal's Backspace sends, is the PC's
// Backspace (8). A byte from 128 up has scan code 0.
PcKey pc_key_of_byte(std::uint8_t byte);

class KeyDecoder {
 public:
  // Takes one byte from the terminal.
  void feed(std::uint8_t byte);
  // The terminal has been quiet for KEY_QUIET_GAP: an unfinished sequence (a
  // lone ESC above all) is given as the keys typed. Nothing happens otherwise.
  void quiet_gap_elapsed();
  // True while an escape sequence has begun and is not yet complete.
  bool sequence_pending() const { return sequence_length_ > 0; }
  // True when a decoded key is waiting.
  bool key_waiting() const { return key_count_ > 0; }
  // Free places in the key queue.
  std::size_t room() const { return KEY_QUEUE_SIZE - key_count_; }
  // The next decoded key, taken from the queue; nullopt when none is waiting.
  std::optional<PcKey> next_key();

 private:
  // OVERLONG: the rest of a sequence too long to keep is being skipped;
  // CHARACTER: a UTF-8 character has begun (its bytes kept so far).
  enum class Sequence { NONE, ESCAPE, CSI, SS3, OVERLONG, CHARACTER };

  void feed_csi(std::uint8_t byte);
  void start_character(std::uint8_t byte);
  void feed_character(std::uint8_t byte);
  void finish_csi(std::uint8_t final_byte);
  void give_sequence_as_typed();
  void push_extended(std::uint8_t scan_code);
  void push_key(PcKey key);
  void reset_sequence();

  std::array<std::uint8_t, MAX_KEY_SEQUENCE> sequence_{};
  std::size_t sequence_length_ = 0;
  Sequence kind_ = Sequence::NONE;
  int continuation_left_ = 0;  // bytes still to come of a UTF-8 character

  std::array<PcKey, KEY_QUEUE_SIZE> keys_{};
  std::size_t first_key_ = 0;
  std::size_t key_count_ = 0;
};

}  // namespace crate
