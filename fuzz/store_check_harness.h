// The whole-store check (check_store) and the salvage of a directory file
// (salvage_directory, what a repair writes back) on a store image made of
// the fuzz input. The first byte picks the largest file a server loads
// (1 to 16 times 4096 bytes); then come files, each a name byte and a
// two-byte length (low byte first) followed by that many bytes (fewer at
// the end of the input). A name byte from 128 up names DIRY?.DSK, one below
// names FILE??.DSK; its value picks the letters.
//
// Whatever the files, every finding names a directory letter that a store
// has and a slot of 0 to 18 (or none), says what is wrong, and the report is
// sound exactly when nothing was found. A directory file that the check
// finds whole salvages to its own table; any salvage has CR LF after every
// entry and no name cut short.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "store/store_check.h"

namespace crate::fuzz {

inline constexpr char STORE_LETTERS[] = "0ABCDEFGHIJKLMNOPQRS";  // '0': the main directory
inline constexpr int STORE_LETTER_COUNT = 20;

inline void check_salvage(std::span<const std::uint8_t> bytes) {
  const Directory table = salvage_directory(bytes);
  const bool whole = directory_file_damage(bytes).empty();
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    const DirectoryEntry& entry = table.entries[static_cast<std::size_t>(slot)];
    FUZZ_CHECK(entry[NAME_SIZE] == '\r' && entry[NAME_SIZE + 1] == '\n');
    const std::size_t start = LENGTH_WORD_SIZE + static_cast<std::size_t>(slot * ENTRY_SIZE);
    const bool name_there = bytes.size() >= start + NAME_SIZE;
    for (int i = 0; i < NAME_SIZE; ++i) {
      const char expected = name_there ? static_cast<char>(bytes[start + static_cast<std::size_t>(i)]) : ' ';
      FUZZ_CHECK(entry[static_cast<std::size_t>(i)] == expected);
    }
    if (whole) FUZZ_CHECK(bytes[start + NAME_SIZE] == '\r' && bytes[start + NAME_SIZE + 1] == '\n');
  }
}

inline void run_store_check(std::span<const std::uint8_t> input) {
  if (input.empty()) return;
  const std::size_t largest = 4096 * (static_cast<std::size_t>(input[0] % 16) + 1);
  StoreImage image;
  for (std::size_t at = 1; at + 3 <= input.size();) {
    const std::uint8_t pick = input[at];
    std::size_t length = input[at + 1] | static_cast<std::size_t>(input[at + 2]) << 8;
    at += 3;
    length = std::min(length, input.size() - at);
    std::string name;
    if (pick >= 128) {
      name = directory_file_name_of(STORE_LETTERS[(pick - 128) % STORE_LETTER_COUNT]);
    } else {
      name = data_file_name_of(STORE_LETTERS[pick % STORE_LETTER_COUNT], pick / STORE_LETTER_COUNT % ENTRY_COUNT);
    }
    image.files[name].assign(input.begin() + static_cast<std::ptrdiff_t>(at),
                             input.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  const CheckReport report = check_store(image, largest);
  for (const StoreFinding& finding : report.findings) {
    FUZZ_CHECK(std::string(STORE_LETTERS).find(finding.letter) != std::string::npos);
    FUZZ_CHECK(finding.slot >= -1 && finding.slot < ENTRY_COUNT);
    FUZZ_CHECK(!finding.text.empty());
  }
  FUZZ_CHECK(report.sound() == report.findings.empty());
  for (const auto& [name, bytes] : image.files) {
    if (name.rfind("DIRY", 0) == 0) check_salvage(bytes);
  }
}

}  // namespace crate::fuzz
