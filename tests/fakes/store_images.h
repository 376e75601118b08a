// Store files as they are on disk, for tests that put them in place or
// compare what the programs wrote: a directory file (the length word, then
// nineteen entries of a name blank-padded to nine, CR, LF) and a data file
// (the length word of its byte count, then the bytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace crate::fakes {

// A little-endian length word.
inline std::string length_word(std::uint16_t n) { return {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)}; }

// One directory entry: the name blank-padded (or cut) to nine, CR, LF.
inline std::string directory_entry(std::string_view name) {
  std::string entry(name);
  entry.resize(NAME_SIZE, ' ');
  return entry + "\r\n";
}

// A directory file: the length word (209, as the programs write it, unless
// given), then the entries named (slot 0 first; "" a blank one), blank ones
// after.
inline std::string directory_image(const std::vector<std::string_view>& names = {},
                                   std::uint16_t length = DIRECTORY_SIZE) {
  std::string image = length_word(length);
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    image += directory_entry(slot < static_cast<int>(names.size()) ? names[slot] : "");
  }
  return image;
}

// A data file: the length word of the byte count, then the bytes.
inline std::string data_image(std::string_view bytes) {
  return length_word(static_cast<std::uint16_t>(bytes.size())) + std::string(bytes);
}
// A data file whose length word says length, whatever bytes follow.
inline std::string data_image(std::uint16_t length, std::string_view bytes) {
  return length_word(length) + std::string(bytes);
}

// An image as bytes.
inline std::vector<std::uint8_t> image_bytes(std::string_view image) {
  return std::vector<std::uint8_t>(image.begin(), image.end());
}

}  // namespace crate::fakes
