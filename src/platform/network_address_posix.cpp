/*
 * Turns address text from options into values, and socket addresses back into log text. Listening
 * and connecting share one parser, which differs only in whether a host is required. An
 * AddressRule keeps its address in network byte order, so a match is a comparison of whole leading
 * bytes followed by one masked byte. Parsing that fails gives nullopt and a reason in problem that
 * quotes the input; on success problem is left as it was.
 */
#include "platform/network_address_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace crate {
namespace {

constexpr int IPV4_BITS = 32;
constexpr int IPV6_BITS = 128;
constexpr std::size_t IPV4_BYTES = 4;
constexpr std::size_t MAPPED_IPV4_AT = 12;  // ::ffff:a.b.c.d holds the IPv4 address in its last four bytes

// The whole text must be digits: from_chars skips no blanks and takes no plus sign, and the check
// of result.ptr refuses a rest, as in "80x". A number too large for unsigned fails through
// result.ec.
std::optional<std::uint16_t> port_number(std::string_view text) {
  unsigned value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || value < 1 ||
      value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<ListenAddress> parse_address(std::string_view text, bool host_needed, std::string& problem) {
  const std::string shown(text);
  ListenAddress address;
  std::string_view port = text;
  // "[::1]:6400" has its bracket closed at index 4, so the host is the three characters from index
  // 1 and the port starts at index 6. The length is checked before the character after the bracket
  // is read.
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      problem = "'" + shown + "' is no [ADDRESS]:PORT";
      return std::nullopt;
    }
    address.host = std::string(text.substr(1, close - 1));
    // The last colon splits. "::1:6400" leaves "::1" as the host, and the colon still in it gives
    // away an IPv6 address without brackets.
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (address.host.find(':') != std::string::npos) {
      problem = "'" + shown + "': write an IPv6 address in brackets, as [::1]:6400";
      return std::nullopt;
    }
  }
  if (host_needed && address.host.empty()) {
    problem = "'" + shown + "' is no HOST:PORT";
    return std::nullopt;
  }
  // Reached without a host only when listening, for "6400" as well as for ":6400".
  if (address.host.empty()) address.host = std::string(DEFAULT_LISTEN_HOST);
  const std::optional<std::uint16_t> number = port_number(port);
  if (!number) {
    problem = "'" + shown + "': no port 1 to 65535";
    return std::nullopt;
  }
  address.port = *number;
  return address;
}

}  // namespace

std::optional<ListenAddress> parse_listen_address(std::string_view text, std::string& problem) {
  return parse_address(text, false, problem);
}

std::optional<ListenAddress> parse_connect_address(std::string_view text, std::string& problem) {
  return parse_address(text, true, problem);
}

std::optional<AddressRule> AddressRule::parse(std::string_view text, std::string& problem) {
  AddressRule rule;
  const std::size_t slash = text.find('/');
  // Without a slash, find gives npos and substr takes the whole text.
  std::string address(text.substr(0, slash));
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  in_addr ipv4{};
  in6_addr ipv6{};
  if (::inet_pton(AF_INET, address.c_str(), &ipv4) == 1) {
    std::memcpy(rule.bytes_.data(), &ipv4, IPV4_BYTES);
    rule.bits_ = IPV4_BITS;
  } else if (::inet_pton(AF_INET6, address.c_str(), &ipv6) == 1) {
    std::memcpy(rule.bytes_.data(), &ipv6, sizeof ipv6);
    rule.ipv6_ = true;
    rule.bits_ = IPV6_BITS;
  } else {
    problem = "'" + std::string(text) + "' is no ADDRESS[/BITS] (an IPv4 or IPv6 address)";
    return std::nullopt;
  }
  // bits_ still holds the full width of the address family here, which makes it the upper limit:
  // "/33" is refused for IPv4 but accepted for IPv6.
  if (slash != std::string_view::npos) {
    const std::string_view bits = text.substr(slash + 1);
    int value = -1;
    const auto result = std::from_chars(bits.data(), bits.data() + bits.size(), value);
    if (bits.empty() || result.ec != std::errc() || result.ptr != bits.data() + bits.size() || value < 0 ||
        value > rule.bits_) {
      problem = "'" + std::string(text) + "': BITS must be 0 to " + std::to_string(rule.bits_);
      return std::nullopt;
    }
    rule.bits_ = value;
  }
  return rule;
}

bool AddressRule::matches(const sockaddr_storage& address) const {
  const std::uint8_t* bytes = nullptr;
  bool ipv6 = false;
  if (address.ss_family == AF_INET) {
    bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    bytes = reinterpret_cast<const std::uint8_t*>(&in6);
    // A mapped peer is compared as IPv4, by its last four bytes, so a rule for an IPv4 address
    // holds on either kind of socket.
    ipv6 = !IN6_IS_ADDR_V4MAPPED(&in6);
    if (!ipv6) bytes += MAPPED_IPV4_AT;
  } else {
    return false;
  }
  if (ipv6 != ipv6_) return false;
  const int whole = bits_ / 8;
  if (std::memcmp(bytes, bytes_.data(), static_cast<std::size_t>(whole)) != 0) return false;
  const int rest = bits_ % 8;
  // Needed before the masked step: with all 32 or 128 bits in the rule, bytes[whole] would lie
  // past the end of the address.
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (bytes[whole] & mask) == (bytes_[static_cast<std::size_t>(whole)] & mask);
}

std::string address_text(const sockaddr_storage& address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, text.data(), text.size());
    return std::string(text.data()) + ":" + std::to_string(ntohs(in.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    // A mapped peer is written as plain IPv4, without brackets.
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      ::inet_ntop(AF_INET, reinterpret_cast<const std::uint8_t*>(&in6.sin6_addr) + MAPPED_IPV4_AT, text.data(),
                  text.size());
      return std::string(text.data()) + ":" + std::to_string(ntohs(in6.sin6_port));
    }
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text.data(), text.size());
    return "[" + std::string(text.data()) + "]:" + std::to_string(ntohs(in6.sin6_port));
  }
  return "an unknown address";
}

}  // namespace crate
