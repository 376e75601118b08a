// Bytes of a text, for tests: a view of its characters (to write to a port,
// a line or a file) or a copy of them (to keep, join or compare), and the
// text of bytes again.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crate::fakes {

using Bytes = std::vector<std::uint8_t>;

// A view of the characters of text, which must outlive it.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A copy of the characters of text.
inline Bytes byte_vector(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace crate::fakes
