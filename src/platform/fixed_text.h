// A short text of at most N characters held in place, for the names that the
// utility's dialogue builds and hands on (DOS file names, offered names, typed
// names). Appending past the capacity drops the character, so a text never
// runs past its buffer.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace crate {

template <std::size_t N>
class FixedText {
 public:
  FixedText() = default;
  explicit FixedText(std::string_view text) { append(text); }

  void clear() { length_ = 0; }
  void append(char c) {
    if (length_ < N) chars_[length_++] = c;
  }
  void append(std::string_view text) {
    for (const char c : text) append(c);
  }
  std::string_view view() const { return {chars_.data(), length_}; }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  static constexpr std::size_t capacity() { return N; }

 private:
  std::array<char, N> chars_{};
  std::size_t length_ = 0;
};

}  // namespace crate
