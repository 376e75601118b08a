// The key decoder fed the fuzz input as the bytes a terminal sends, with
// quiet gaps between runs of them and the keys taken at chosen moments.
//
// The first byte holds the choices: bits 0-3 the length of each run of bytes
// between two quiet gaps (1 to 16), bits 4-5 when keys are taken (0 after
// every byte, 1 after each run, otherwise only at the end). The rest is the
// terminal's bytes.
//
// Whatever the bytes, no sequence is left pending after a quiet gap, the
// queue never holds more than it has room for, no byte gives more than one
// key, every key is one the PC keyboard makes or UNKNOWN_KEY, a key with a
// character from 128 up (a byte that is no part of a whole UTF-8 character)
// has no scan code, and ASCII input with no ESC in it is one key per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "platform/key_decoder.h"

namespace crate::fuzz {

// A character comes with the scan code of the key that types it (none from
// 128 up); a key without a character is one of the keys a terminal sends a
// sequence for, Ctrl-@, or a key the PC keyboard lacks.
inline void check_key(const PcKey& key) {
  if (key.character != 0) {
    FUZZ_CHECK(key.scan == pc_key_of_byte(key.character).scan);
    FUZZ_CHECK(key.character < 128 || key.scan == 0);
    return;
  }
  const bool function_key = key.scan >= scan::F1 && key.scan < scan::F1 + 10;
  const bool cursor_key = key.scan == scan::HOME || key.scan == scan::UP || key.scan == scan::PAGE_UP ||
                          key.scan == scan::LEFT || key.scan == scan::RIGHT || key.scan == scan::END ||
                          key.scan == scan::DOWN || key.scan == scan::PAGE_DOWN || key.scan == scan::INSERT ||
                          key.scan == scan::DELETE;
  FUZZ_CHECK(function_key || cursor_key || key.scan == pc_key_of_byte(0).scan || key.scan == UNKNOWN_KEY.scan);
}

inline void run_key_decoder(std::span<const std::uint8_t> input) {
  InputReader in(input);
  const std::uint8_t choice = in.byte();
  const std::size_t run = 1 + (choice & 15);
  const int take = (choice >> 4) & 3;
  const std::span<const std::uint8_t> bytes = in.rest();

  KeyDecoder decoder;
  std::vector<PcKey> keys;
  const auto take_keys = [&] {
    while (const auto key = decoder.next_key()) {
      check_key(*key);
      keys.push_back(*key);
    }
    FUZZ_CHECK(!decoder.key_waiting() && decoder.room() == KEY_QUEUE_SIZE);
  };
  for (std::size_t start = 0; start < bytes.size(); start += run) {
    for (std::size_t i = start; i < start + run && i < bytes.size(); ++i) {
      decoder.feed(bytes[i]);
      FUZZ_CHECK(decoder.room() <= KEY_QUEUE_SIZE);
      if (take == 0) take_keys();
    }
    decoder.quiet_gap_elapsed();
    FUZZ_CHECK(!decoder.sequence_pending());
    if (take <= 1) take_keys();
  }
  take_keys();
  FUZZ_CHECK(keys.size() <= bytes.size());

  bool plain_ascii = true;
  for (const std::uint8_t byte : bytes) plain_ascii = plain_ascii && byte != ESC && byte < 128;
  const bool none_dropped = take <= 1 || bytes.size() <= KEY_QUEUE_SIZE;
  if (!plain_ascii || !none_dropped) return;
  FUZZ_CHECK(keys.size() == bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const PcKey expected = pc_key_of_byte(bytes[i]);
    FUZZ_CHECK(keys[i].character == expected.character && keys[i].scan == expected.scan);
  }
}

}  // namespace crate::fuzz
