// The line of a network connection over loopback: bytes both ways masked to
// 7 bits, the flush rules of every line, telnet on, off and found at the
// first byte, and the ends of a connection (the peer closes, stays silent
// past the idle limit, or stops reading).
#include "platform/network_line_posix.h"
#include "fakes/bytes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace crate {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t IAC = 255, DO = 253, WILL = 251, BINARY = 0, SGA = 3;
constexpr std::chrono::milliseconds GENEROUS{2000};  // waited out only when a test fails

using fakes::bytes_of;

// A listening socket on loopback, and a peer connected to it by hand (a
// plain socket: the far end, as a modem or a client program has it).
class NetworkLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }

  // The server's side of a new connection, the peer's side in peer_.
  std::unique_ptr<NetworkLine> accept_one(const NetworkLineSettings& settings, int peer_receive_buffer = 0) {
    peer_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer_receive_buffer > 0) {
      ::setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &peer_receive_buffer, sizeof peer_receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    if (::connect(peer_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return nullptr;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    if (peer_receive_buffer > 0)
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &peer_receive_buffer, sizeof peer_receive_buffer);
    return NetworkLine::adopt(fd, "127.0.0.1:test", settings);
  }
  void peer_sends(const Bytes& bytes) const {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  void peer_sends(std::string_view text) const { peer_sends(Bytes(text.begin(), text.end())); }
  // What the peer receives, up to count bytes (or what came within the wait).
  Bytes peer_receives(std::size_t count) const {
    Bytes seen;
    pollfd p{peer_, POLLIN, 0};
    while (seen.size() < count && ::poll(&p, 1, static_cast<int>(GENEROUS.count())) > 0) {
      std::uint8_t buffer[256];
      const ssize_t n = ::recv(peer_, buffer, std::min(sizeof buffer, count - seen.size()), 0);
      if (n <= 0) break;
      seen.insert(seen.end(), buffer, buffer + n);
    }
    return seen;
  }
  static std::string received(SerialLine& line, std::size_t count) {
    std::string seen;
    while (seen.size() < count) {
      const auto byte = line.read_byte(GENEROUS);
      if (!byte) break;
      seen += static_cast<char>(*byte);
    }
    return seen;
  }

  int listener_ = -1;
  int peer_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(NetworkLineTest, RawBytesGoBothWaysMaskedToSevenBits) {
  auto line = accept_one({.telnet = TelnetMode::OFF});
  ASSERT_NE(line, nullptr);
  peer_sends("\xc1\x42\xff\x01");
  EXPECT_EQ(received(*line, 4), std::string("\x41\x42\x7f\x01"));
  line->write(bytes_of("\x01# Y>\r\xff"));
  EXPECT_EQ(peer_receives(7), Bytes({1, '#', ' ', 'Y', '>', '\r', 0xFF}));
  std::string error;
  EXPECT_EQ(line->set_speed(1200, error), 0);
  EXPECT_FALSE(line->modem_attached());
  EXPECT_TRUE(line->modem_status().dsr && line->modem_status().cts);
  EXPECT_FALSE(line->telnet());
}

// The flush rules are those of every line: a discard drops what came, a
// discard before the mark keeps a packet whose start has come.
TEST_F(NetworkLineTest, DiscardsFollowTheRulesOfEveryLine) {
  auto line = accept_one({.telnet = TelnetMode::OFF});
  ASSERT_NE(line, nullptr);
  peer_sends("xx");
  EXPECT_EQ(received(*line, 1), "x");
  std::this_thread::sleep_for(2 * QUIET_AFTER_EMPTYING);
  peer_sends("noise");
  line->discard_input();
  EXPECT_FALSE(line->read_byte(0ms).has_value());
  peer_sends("noise\x01#");
  EXPECT_EQ(received(*line, 1), "n");
  line->discard_before_mark();
  EXPECT_EQ(received(*line, 2), "\x01#");
}

// AUTO: a first byte that is IAC makes the connection telnet, and this end
// then offers its own options; any other first byte keeps it raw for good.
TEST_F(NetworkLineTest, AutoFindsTelnetInThePeersFirstByte) {
  {
    auto line = accept_one({.telnet = TelnetMode::AUTO});
    ASSERT_NE(line, nullptr);
    peer_sends(Bytes{IAC, WILL, BINARY, IAC, IAC, '\r', 0, 'k'});
    EXPECT_EQ(received(*line, 3), std::string("\x7f\rk"));
    EXPECT_TRUE(line->telnet());
    // Its answer to WILL BINARY is its own DO BINARY; and its offers.
    EXPECT_EQ(peer_receives(12), Bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA}));
    line->write(bytes_of("\r"));  // the peer has not agreed to receive binary
    EXPECT_EQ(peer_receives(2), Bytes({'\r', 0}));
    ::close(peer_);
    peer_ = -1;
  }
  auto line = accept_one({.telnet = TelnetMode::AUTO});
  ASSERT_NE(line, nullptr);
  peer_sends(Bytes{1, IAC, '#'});
  EXPECT_EQ(received(*line, 3), std::string("\x01\x7f#"));
  EXPECT_FALSE(line->telnet());
}

// ON: the offers go at once, before the peer says anything.
TEST_F(NetworkLineTest, TelnetOnOffersAtOnce) {
  auto line = accept_one({.telnet = TelnetMode::ON});
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->telnet());
  EXPECT_EQ(peer_receives(12), Bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA}));
  peer_sends(Bytes{IAC, DO, BINARY, 'a'});
  EXPECT_EQ(received(*line, 1), "a");
  line->write(bytes_of("\r\xff"));
  EXPECT_EQ(peer_receives(3), Bytes({'\r', IAC, IAC}));
}

TEST_F(NetworkLineTest, APeerThatClosesEndsTheLineForGood) {
  auto line = accept_one({.telnet = TelnetMode::OFF});
  ASSERT_NE(line, nullptr);
  peer_sends("z");
  ::close(peer_);
  peer_ = -1;
  EXPECT_EQ(received(*line, 1), "z");
  line->wait_for_input(true);
  EXPECT_FALSE(line->read_byte(GENEROUS).has_value());
  EXPECT_TRUE(line->lost());
  EXPECT_EQ(line->lost_reason(), "by the peer");
  EXPECT_FALSE(line->can_come_back());
  EXPECT_FALSE(line->reopen(1ms));
}

// Writes to a connection whose peer has gone raise no SIGPIPE, which would
// end the program at its default: the line is lost, and the writes after
// that do nothing.
TEST_F(NetworkLineTest, WritesAfterThePeerHasGoneRaiseNoSignal) {
  struct sigaction at_default {};
  at_default.sa_handler = SIG_DFL;
  sigemptyset(&at_default.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGPIPE, &at_default, &saved), 0);
  for (const TelnetMode mode : {TelnetMode::OFF, TelnetMode::ON}) {
    SCOPED_TRACE(mode == TelnetMode::ON ? "telnet" : "raw");
    auto line = accept_one({.telnet = mode});
    ASSERT_NE(line, nullptr);
    ::close(peer_);  // unread: the first write brings its reset back
    peer_ = -1;
    for (int writes = 0; writes < 1000 && !line->lost(); ++writes) line->write(bytes_of("\x01# Y>\r\xff"));
    EXPECT_TRUE(line->lost());
    line->write(bytes_of("more"));
  }
  ::sigaction(SIGPIPE, &saved, nullptr);
}

// A connection that sends nothing for its idle limit is lost, in the wait
// with no time limit as in a read.
TEST_F(NetworkLineTest, SilenceForTheIdleLimitEndsTheLine) {
  for (const bool in_a_read : {false, true}) {
    SCOPED_TRACE(in_a_read ? "a read" : "the wait for input");
    auto line = accept_one({.telnet = TelnetMode::OFF, .idle_limit = 50ms});
    ASSERT_NE(line, nullptr);
    if (in_a_read) {
      EXPECT_FALSE(line->read_byte(GENEROUS).has_value());
    } else {
      line->wait_for_input(true);
    }
    EXPECT_TRUE(line->lost());
    EXPECT_EQ(line->lost_reason(), "idle for 50 ms");
    ::close(peer_);
    peer_ = -1;
  }
}

// A peer that stops reading: once nothing goes for a whole stall, the
// connection is given up instead of every later write waiting again.
TEST_F(NetworkLineTest, APeerThatStopsReadingLosesTheLine) {
  auto line = accept_one({.telnet = TelnetMode::OFF}, 4096);
  ASSERT_NE(line, nullptr);
  const std::string packet(100, 'x');
  int writes = 0;
  while (!line->lost() && writes < 100000) {
    line->write(bytes_of(packet));
    ++writes;
  }
  EXPECT_TRUE(line->lost());
  EXPECT_EQ(line->lost_reason(), "the other end stopped reading");
}

TEST_F(NetworkLineTest, AClientConnectsByHostAndPort) {
  std::string error;
  auto client = NetworkLine::connect({"127.0.0.1", port_}, {.telnet = TelnetMode::ON}, error);
  ASSERT_NE(client, nullptr) << error;
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto server = NetworkLine::adopt(fd, "peer", {.telnet = TelnetMode::AUTO});
  client->write(bytes_of("\x01# Y>\r"));
  EXPECT_EQ(received(*server, 6), "\x01# Y>\r");
  EXPECT_TRUE(server->telnet());
  server->write(bytes_of("\x01$ N?\r"));
  EXPECT_EQ(received(*client, 6), "\x01$ N?\r");

  auto refused = NetworkLine::connect({"127.0.0.1", 1}, {}, error);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(error, "Can't connect to 127.0.0.1:1: Connection refused");
}

}  // namespace
}  // namespace crate
