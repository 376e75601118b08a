// Network addresses as the servers' options and logs write them: where a
// server listens ("[ADDRESS:]PORT"), who may connect ("ADDRESS[/BITS]"),
// and a peer's address as the log shows it ("127.0.0.1:40112",
// "[::1]:40112").
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crate {

// Where a server listens when --listen names a port alone: loopback only.
inline constexpr std::string_view DEFAULT_LISTEN_HOST = "127.0.0.1";

struct ListenAddress {
  std::string host;  // a name or a numeric address, without brackets
  std::uint16_t port = 0;
};

// Reads "PORT", "ADDRESS:PORT", "[IPV6]:PORT" or "NAME:PORT" (port 1 to
// 65535); the host is DEFAULT_LISTEN_HOST when only a port is given.
// nullopt for anything else, with a reason in problem.
std::optional<ListenAddress> parse_listen_address(std::string_view text, std::string& problem);

// "HOST:PORT" for connecting (m100 --connect): as parse_listen_address, but
// the host must be given.
std::optional<ListenAddress> parse_connect_address(std::string_view text, std::string& problem);

// An --allow rule: an IPv4 or IPv6 address and how many of its leading bits
// must match (all when no /BITS is given). An IPv4 address written as
// IPv6 (::ffff:a.b.c.d, as an IPv6 socket sees an IPv4 peer) matches an
// IPv4 rule.
class AddressRule {
 public:
  static std::optional<AddressRule> parse(std::string_view text, std::string& problem);
  bool matches(const sockaddr_storage& address) const;

 private:
  bool ipv6_ = false;
  std::array<std::uint8_t, 16> bytes_{};
  int bits_ = 0;
};

// A peer's address and port as the log writes them.
std::string address_text(const sockaddr_storage& address);

}  // namespace crate
