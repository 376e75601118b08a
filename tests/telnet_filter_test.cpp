// Telnet taken off and put on around the line's bytes: data, doubled 0xFF,
// CR NUL, commands of every code, negotiation, sub-negotiations of any
// length, and all of it split across reads anywhere.
#include "platform/telnet_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crate {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t BINARY = 0, ECHO_OPTION = 1, SGA = 3, TTYPE = 24, LINEMODE = 34;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Feeds raw to the filter in pieces of `piece` bytes (0: all at once) and
// gives the line's bytes that came out.
Bytes receive(TelnetFilter& filter, const Bytes& raw, std::size_t piece = 0) {
  Bytes data;
  const std::size_t step = piece == 0 ? std::max<std::size_t>(raw.size(), 1) : piece;
  for (std::size_t at = 0; at < raw.size(); at += step) {
    const std::span<const std::uint8_t> part = std::span(raw).subspan(at, std::min(step, raw.size() - at));
    Bytes out(part.size());
    out.resize(filter.receive(part, out));
    data.insert(data.end(), out.begin(), out.end());
  }
  return data;
}

Bytes take_outgoing(TelnetFilter& filter) {
  Bytes out(filter.outgoing().begin(), filter.outgoing().end());
  filter.take(out.size());
  return out;
}

// A peer's opening, data in between, and a packet: what a Wi-Fi modem sends.
Bytes modem_stream() {
  Bytes raw{IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA};
  const Bytes packet = bytes("\x01# S~* @-#Y3\r");
  raw.insert(raw.end(), packet.begin(), packet.end());
  raw.insert(raw.end(), {0, IAC, IAC, 'x', IAC, SB, TTYPE, 0, 'V', 'T', IAC, SE, 'y', '\r', 0, 'z'});
  return raw;
}

TEST(TelnetFilterTest, TheLinesBytesComeOutWhateverTheReadsAre) {
  const Bytes expected = [] {
    Bytes data = bytes("\x01# S~* @-#Y3\r");
    data.insert(data.end(), {IAC, 'x', 'y', '\r', 'z'});
    return data;
  }();
  for (std::size_t piece = 0; piece <= 12; ++piece) {
    SCOPED_TRACE(piece);
    TelnetFilter filter;
    EXPECT_EQ(receive(filter, modem_stream(), piece), expected);
  }
}

TEST(TelnetFilterTest, PlainBytesPassAsTheyAre) {
  TelnetFilter filter;
  EXPECT_EQ(receive(filter, bytes("\x01#\x20Y>\r\n")), bytes("\x01#\x20Y>\r\n"));
  EXPECT_TRUE(filter.outgoing().empty());
}

// Every command code, and every negotiation verb for a few options: none
// reaches the line, and a lone IAC at the end of a read waits for the next.
TEST(TelnetFilterTest, CommandsOfEveryCodeAreTakenOff) {
  TelnetFilter filter;
  Bytes raw;
  for (int code = 236; code <= 249; ++code) {
    raw.insert(raw.end(), {IAC, static_cast<std::uint8_t>(code), 'a'});
  }
  for (const std::uint8_t verb : {WILL, WONT, DO, DONT}) {
    for (const std::uint8_t option : {BINARY, ECHO_OPTION, SGA, TTYPE, LINEMODE, std::uint8_t{200}}) {
      raw.insert(raw.end(), {IAC, verb, option, 'b'});
    }
  }
  raw.push_back(IAC);
  Bytes data = receive(filter, raw);
  const Bytes rest = receive(filter, Bytes{IAC, 'c'});
  data.insert(data.end(), rest.begin(), rest.end());
  std::string text(data.begin(), data.end());
  EXPECT_EQ(text, std::string(14, 'a') + std::string(24, 'b') + "\xff" + "c");
}

// The peer asks for echo and line mode: refused; for binary and no
// go-ahead: agreed. CR goes out with a NUL until binary is agreed, 0xFF is
// doubled always.
TEST(TelnetFilterTest, NegotiationAgreesToBinaryAndRefusesEchoAndLineMode) {
  TelnetFilter filter;
  receive(filter, Bytes{IAC, WILL, ECHO_OPTION, IAC, DO, LINEMODE, IAC, DO, ECHO_OPTION});
  EXPECT_EQ(take_outgoing(filter), (Bytes{IAC, DONT, ECHO_OPTION, IAC, WONT, LINEMODE, IAC, WONT, ECHO_OPTION}));
  filter.send(bytes("a\rb\xff"));
  EXPECT_EQ(take_outgoing(filter), (Bytes{'a', '\r', 0, 'b', IAC, IAC}));
  EXPECT_FALSE(filter.binary_out());
  receive(filter, Bytes{IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA});
  EXPECT_EQ(take_outgoing(filter), (Bytes{IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA}));
  EXPECT_TRUE(filter.binary_out());
  EXPECT_TRUE(filter.binary_in());
  filter.send(bytes("a\r"));
  EXPECT_EQ(take_outgoing(filter), bytes("a\r"));
}

TEST(TelnetFilterTest, StartOffersBinaryAndNoGoAheadBothWays) {
  TelnetFilter filter;
  filter.start();
  EXPECT_EQ(take_outgoing(filter), (Bytes{IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA}));
  // The peer's agreement asks for nothing more.
  receive(filter, Bytes{IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA});
  EXPECT_TRUE(filter.outgoing().empty());
  EXPECT_TRUE(filter.binary_out());
}

// A sub-negotiation that never ends holds no more than libtelnet bounds it
// to; what comes once it is given up reads as plain bytes, which the packet
// reader drops as noise.
TEST(TelnetFilterTest, ASubNegotiationThatNeverEndsIsBounded) {
  TelnetFilter filter;
  Bytes raw{IAC, SB, TTYPE};
  raw.resize(200000, 'q');
  const Bytes data = receive(filter, raw, 1000);
  EXPECT_LT(data.size(), raw.size());
  EXPECT_EQ(receive(filter, Bytes{IAC, SE, 'k'}).back(), 'k');
}

// A peer that negotiates without end and never reads: the answers waiting
// for it stay bounded.
TEST(TelnetFilterTest, AnswersToAPeerThatNeverReadsStayBounded) {
  TelnetFilter filter;
  Bytes raw;
  for (int i = 0; i < 20000; ++i) raw.insert(raw.end(), {IAC, WILL, BINARY, IAC, WONT, BINARY});
  receive(filter, raw, 4096);
  EXPECT_LE(filter.outgoing().size(), MAX_PENDING_ANSWERS);
  filter.send(bytes("data"));  // data is never dropped
  const std::span<const std::uint8_t> out = filter.outgoing();
  EXPECT_EQ(Bytes(out.end() - 4, out.end()), bytes("data"));
}

}  // namespace
}  // namespace crate
