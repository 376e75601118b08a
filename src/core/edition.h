// What tells the two generations of the server apart in the shared code: the
// size of the file buffer and the keys that open the File Transfer Utility.
// The texts and limits of the utility that differ live in its own profile.
#pragma once

#include <cstdint>
#include <string_view>

namespace crate {

struct Edition {
  std::uint16_t file_buffer_size;  // FILE_BUFFER_SIZE
  std::string_view utility_keys;   // UTILITY_KEYS: a key of these opens the utility
};

inline constexpr Edition V3_EDITION{29500, "+\x1b"};
inline constexpr Edition V1_EDITION{24576, "\x1b"};

}  // namespace crate
