// Where a server listens, who may connect, and how a peer is written.
#include "platform/network_address_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <string>

namespace crate {
namespace {

// Builds a peer address as a socket call would fill it in. The zeroed storage leaves the unset
// fields zero, and text must be a numeric address, since inet_pton looks up no names.
sockaddr_storage ipv4(const char* text, std::uint16_t port = 40112) {
  sockaddr_storage storage{};
  auto& in = reinterpret_cast<sockaddr_in&>(storage);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  ::inet_pton(AF_INET, text, &in.sin_addr);
  return storage;
}

sockaddr_storage ipv6(const char* text, std::uint16_t port = 40112) {
  sockaddr_storage storage{};
  auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  ::inet_pton(AF_INET6, text, &in6.sin6_addr);
  return storage;
}

TEST(NetworkAddressTest, ListenAddresses) {
  struct Case {
    const char* text;
    bool ok;
    std::string host;
    std::uint16_t port;
  };
  // A bare number is a port on loopback. Ports run from 1 to 65535, so 0 and 65536 fail, and an
  // IPv6 host needs brackets because its own colons would hide where the port starts.
  const Case cases[] = {
      {"6400", true, "127.0.0.1", 6400},
      {"0.0.0.0:6400", true, "0.0.0.0", 6400},
      {"[::]:6400", true, "::", 6400},
      {"[::1]:1", true, "::1", 1},
      {"localhost:65535", true, "localhost", 65535},
      {"::1:6400", false, "", 0},
      {"6400x", false, "", 0},
      {"0", false, "", 0},
      {"65536", false, "", 0},
      {"", false, "", 0},
      {"[::1]6400", false, "", 0},
      {"host:", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    const auto address = parse_listen_address(c.text, problem);
    // Fatal on a mismatch, so address is dereferenced below only when it holds a value.
    ASSERT_EQ(address.has_value(), c.ok) << problem;
    if (!c.ok) {
      EXPECT_NE(problem, "");
      continue;
    }
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
  std::string problem;
  EXPECT_FALSE(parse_connect_address("6400", problem).has_value()) << "a client names the host";
  EXPECT_TRUE(parse_connect_address("wifi.local:23", problem).has_value());
}

TEST(NetworkAddressTest, AllowRulesMatchByTheirLeadingBits) {
  struct Case {
    const char* rule;
    sockaddr_storage peer;
    bool matches;
  };
  const Case cases[] = {
      {"127.0.0.1", ipv4("127.0.0.1"), true},
      {"127.0.0.1", ipv4("127.0.0.2"), false},
      {"192.168.1.0/24", ipv4("192.168.1.77"), true},
      {"192.168.1.0/24", ipv4("192.168.2.77"), false},
      {"10.0.0.0/9", ipv4("10.127.1.1"), true},
      {"10.0.0.0/9", ipv4("10.128.1.1"), false},
      {"0.0.0.0/0", ipv4("8.8.8.8"), true},
      {"192.168.1.0/24", ipv6("::ffff:192.168.1.5"), true},  // an IPv4 peer on an IPv6 socket
      {"::1", ipv6("::1"), true},
      {"[::1]", ipv6("::1"), true},
      {"fd00::/8", ipv6("fd12:3456::1"), true},
      {"fd00::/8", ipv6("fe80::1"), false},
      {"::1", ipv4("127.0.0.1"), false},
      {"127.0.0.1", ipv6("::1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Fresh for each rule, so a failure prints only its own message.
    std::string problem;
    const auto rule = AddressRule::parse(c.rule, problem);
    ASSERT_TRUE(rule.has_value()) << problem;
    EXPECT_EQ(rule->matches(c.peer), c.matches);
  }
  // Prefix lengths stop at the width of the family, 32 or 128 bits, hence /33 and /129.
  for (const char* bad : {"", "x", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/-1", "300.1.1.1"}) {
    SCOPED_TRACE(bad);
    std::string problem;
    EXPECT_FALSE(AddressRule::parse(bad, problem).has_value());
    EXPECT_NE(problem, "");
  }
}

TEST(NetworkAddressTest, PeersAreWrittenAsTheLogShowsThem) {
  EXPECT_EQ(address_text(ipv4("127.0.0.1", 40112)), "127.0.0.1:40112");
  EXPECT_EQ(address_text(ipv6("::1", 23)), "[::1]:23");
  // The mapped peer is written as plain IPv4, without brackets.
  EXPECT_EQ(address_text(ipv6("::ffff:10.0.0.5", 23)), "10.0.0.5:23");
}

}  // namespace
}  // namespace crate
