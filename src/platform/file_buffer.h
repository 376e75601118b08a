// The one large block of the system: it holds one whole Model 100 file at a
// time (the file being sent or received, the file the utility copies, or the
// utility's scratch list of DOS files).
//
// It is allocated once, at start, with the size of the edition, and kept for
// the whole run; nothing else is allocated while a server runs.
#pragma once

#include <cstdint>
#include <vector>

namespace crate {

struct FileBuffer {
  explicit FileBuffer(std::uint16_t size) : data(size) {}

  std::uint16_t size() const { return static_cast<std::uint16_t>(data.size()); }

  std::vector<std::uint8_t> data;   // FILE_BUFFER_SIZE bytes
  std::uint16_t count = 0;          // bytes of the file held
  std::uint16_t position = 0;       // sending: first byte not yet acknowledged;
                                    // receiving: where the next byte goes
  std::uint16_t next_position = 0;  // sending: just past the packet being sent
};

}  // namespace crate
