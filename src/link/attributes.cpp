/*
 * Reads and writes the attributes of a packet, each a tag, a length and a value. parse_attributes
 * walks a received packet into a FileAttributes, oversize_attribute holds that result against a
 * size limit, build_attributes writes the packet for a file to be sent, and attributes_refused
 * reads the reply to it. File lengths travel as decimal text through number and decimal, and -1
 * marks one that is missing or unreadable.
 */
#include "link/attributes.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "link/packet.h"

namespace crate {

namespace {

constexpr std::int64_t KILOBYTE = 1024;
constexpr std::string_view TEXT_TYPE = "AMJ";
constexpr std::string_view BINARY_TYPE = "B8";

// A decimal number of 1 to MAX_LENGTH_DIGITS digits; -1 for anything else.
std::int64_t number(std::span<const std::uint8_t> digits) {
  // Nine digits reach 999,999,999 at most, so neither the sum here nor a later multiplication by
  // 1024 overflows 64 bits.
  if (digits.empty() || digits.size() > MAX_LENGTH_DIGITS) return -1;
  std::int64_t value = 0;
  for (const std::uint8_t c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The decimal digits of value, written into digits; gives them.
std::string_view decimal(std::int64_t value, std::array<char, MAX_LENGTH_DIGITS + 1>& digits) {
  // The lowest digit comes out first, so the array is filled from its end; the do loop gives "0"
  // for 0. The result points into digits, which must outlive it.
  std::size_t start = digits.size();
  do {
    digits[--start] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && start > 0);
  return {digits.data() + start, digits.size() - start};
}

// Appends one attribute; false when it does not fit.
bool put(std::span<std::uint8_t> out, std::size_t& n, std::uint8_t tag, std::string_view value) {
  if (n + 2 + value.size() > out.size()) return false;
  out[n++] = tag;
  out[n++] = tochar(static_cast<int>(value.size()));
  for (const char c : value) out[n++] = static_cast<std::uint8_t>(c);
  return true;
}

}  // namespace

FileAttributes parse_attributes(std::span<const std::uint8_t> data) {
  FileAttributes attributes;
  for (std::size_t i = 0; i < data.size();) {
    const std::uint8_t tag = data[i];
    const int length = i + 1 < data.size() ? unchar(data[i + 1]) : -1;
    if (length < 0 || i + 2 + static_cast<std::size_t>(length) > data.size()) {
      attributes.well_formed = false;
      return attributes;
    }
    const std::span<const std::uint8_t> value = data.subspan(i + 2, static_cast<std::size_t>(length));
    // Moved on before the tag is looked at, so an unknown tag is stepped over.
    i += 2 + static_cast<std::size_t>(length);
    if (tag == ATTRIBUTE_TYPE) {
      attributes.has_type = true;
      attributes.text = !value.empty() && value[0] == 'A';
    } else if (tag == ATTRIBUTE_EXACT_LENGTH || tag == ATTRIBUTE_KILOBYTES) {
      const std::int64_t n = number(value);
      if (n < 0) attributes.well_formed = false;
      (tag == ATTRIBUTE_EXACT_LENGTH ? attributes.exact_length : attributes.kilobytes) = n;
    }
  }
  return attributes;
}

std::uint8_t oversize_attribute(const FileAttributes& attributes, std::size_t limit) {
  // With a limit of 32768, 33 kilobytes give 32 * 1024 = 32768 and are refused, while 32 give
  // 31744 and pass.
  const auto most = static_cast<std::int64_t>(limit);
  if (attributes.exact_length >= 0) return attributes.exact_length > most ? ATTRIBUTE_EXACT_LENGTH : 0;
  // A count of kilobytes n stands for at least (n - 1) * 1024 + 1 bytes.
  if (attributes.kilobytes > 0 && (attributes.kilobytes - 1) * KILOBYTE >= most) return ATTRIBUTE_KILOBYTES;
  return 0;
}

// The kilobytes are rounded up: 1025 bytes give 2, 1024 give 1.
int build_attributes(bool text, std::uint16_t length, std::span<std::uint8_t> out) {
  std::size_t n = 0;
  std::array<char, MAX_LENGTH_DIGITS + 1> bytes{};
  std::array<char, MAX_LENGTH_DIGITS + 1> kilobytes{};
  if (!put(out, n, ATTRIBUTE_TYPE, text ? TEXT_TYPE : BINARY_TYPE) ||
      !put(out, n, ATTRIBUTE_EXACT_LENGTH, decimal(length, bytes)) ||
      !put(out, n, ATTRIBUTE_KILOBYTES, decimal((length + KILOBYTE - 1) / KILOBYTE, kilobytes))) {
    // Attributes that did fit are already in out by now; only the 0 tells the caller to ignore
    // them.
    return 0;
  }
  return static_cast<int>(n);
}

bool attributes_refused(std::span<const std::uint8_t> answer) {
  return !answer.empty() && answer[0] == ATTRIBUTES_REFUSED;
}

}  // namespace crate
