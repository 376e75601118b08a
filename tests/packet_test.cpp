#include "link/packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fakes/scripted_port.h"

namespace crate {
namespace {

using fakes::kermit_frame;
using fakes::ScriptedPort;
using Bytes = std::vector<std::uint8_t>;

class CountingObserver final : public PacketObserver {
 public:
  void packet_read() override { ++count; }
  int count = 0;
};

class PacketTest : public ::testing::Test {
 protected:
  void send(char type, int seq, std::string_view data = {}) {
    link.send_packet(static_cast<std::uint8_t>(type), seq,
                     std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  }
  std::uint8_t receive() { return link.receive_packet(length, sequence, buffer); }
  std::string received_data() const { return std::string(buffer.begin(), buffer.begin() + length); }

  ScriptedPort port;
  LinkParameters parameters;
  CountingObserver observer;
  PacketLink link{port, parameters, &observer};
  int length = -1;
  int sequence = -1;
  PacketBuffer buffer{};
};

// ---- send_packet: golden frames ----

TEST_F(PacketTest, EmptyAcknowledgementIsSixBytesInOneWrite) {
  send('Y', 0);
  ASSERT_EQ(port.writes.size(), 1u);
  EXPECT_EQ(port.writes[0], (Bytes{
                                0x01,  // SOH
                                0x23,  // LEN '#': tochar(0 + 3)
                                0x20,  // SEQ ' ': tochar(0)
                                0x59,  // TYPE 'Y'
                                0x3E,  // CHECK '>': sum 0x9C -> (0x9C + 2) & 0x3F = 30
                                0x0D,  // EOL: carriage return
                            }));
}

TEST_F(PacketTest, ServerSendInitFrame) {
  send('S', 0, "~! @-#&");
  ASSERT_EQ(port.writes.size(), 1u);
  EXPECT_EQ(port.writes[0], (Bytes{
                                0x01,                                      // SOH
                                0x2A,                                      // LEN '*': tochar(7 + 3)
                                0x20,                                      // SEQ 0
                                0x53,                                      // TYPE 'S'
                                0x7E, 0x21, 0x20, 0x40, 0x2D, 0x23, 0x26,  // MAXL..QBIN
                                0x32,                                      // CHECK '2'
                                0x0D,                                      // EOL
                            }));
}

TEST_F(PacketTest, EndOfFileWithSequenceThree) {
  send('Z', 3);
  EXPECT_EQ(port.sent(), (Bytes{0x01,     // SOH
                                0x23,     // LEN: no data
                                0x23,     // SEQ '#': tochar(3)
                                0x5A,     // TYPE 'Z'
                                0x42,     // CHECK 'B'
                                0x0D}));  // EOL
}

TEST_F(PacketTest, PaddingAndEndOfLineComeFromTheParameters) {
  parameters.pad_count = 2;
  parameters.pad_char = 0;
  parameters.end_of_line = 10;
  send('Y', 0);
  ASSERT_EQ(port.writes.size(), 1u);                              // the pads go in the same write
  EXPECT_EQ(port.writes[0], (Bytes{0x00, 0x00,                    // two pad characters
                                   0x01, 0x23, 0x20, 0x59, 0x3E,  // the packet
                                   0x0A}));                       // EOL: line feed
}

TEST_F(PacketTest, PaddingIsBounded) {
  parameters.pad_count = -5;
  send('Y', 0);
  EXPECT_EQ(port.writes[0].size(), 6u);
  parameters.pad_count = 30000;
  send('Y', 0);
  EXPECT_EQ(port.writes[1].size(), static_cast<std::size_t>(MAX_PAD_COUNT) + 6);
}

TEST_F(PacketTest, DataBeyondTheLargestPacketIsCut) {
  send('D', 1, std::string(200, 'x'));
  const Bytes& w = port.writes[0];
  ASSERT_EQ(w.size(), static_cast<std::size_t>(MAX_SEND_DATA) + 6);
  EXPECT_EQ(w[1], '~');  // LEN stays printable
}

TEST_F(PacketTest, SentFrameReadsBack) {
  for (const std::string& data : std::vector<std::string>{"", "A", "hello #M&H", std::string(MAX_SEND_DATA, '~')}) {
    SCOPED_TRACE(data);
    ScriptedPort out;
    PacketLink sender(out, parameters, nullptr);
    sender.send_packet('D', 63, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    port.incoming(out.sent());
    EXPECT_EQ(receive(), 'D');
    EXPECT_EQ(sequence, 63);
    EXPECT_EQ(received_data(), data);
  }
}

// ---- receive_packet ----

struct ReceiveCase {
  const char* name;
  Bytes incoming;
  std::uint8_t type;  // 0: no packet
  int sequence;
  std::string data;
  int observed;  // packets read up to their check
};

// Each case's bytes read by a fresh link with the block check given.
void expect_received(const std::vector<ReceiveCase>& cases, int block_check) {
  const LinkParameters parameters;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort p;
    CountingObserver o;
    PacketLink l(p, parameters, &o);
    l.set_block_check(block_check);
    p.incoming(c.incoming);
    PacketBuffer b;
    b.fill(0xEE);
    int len = -1, seq = -1;
    const std::uint8_t type = l.receive_packet(len, seq, b);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(o.count, c.observed);
    if (c.type != 0) {
      EXPECT_EQ(seq, c.sequence);
      EXPECT_EQ(std::string(b.begin(), b.begin() + len), c.data);
      EXPECT_EQ(b[static_cast<std::size_t>(len)], 0);  // the NUL after the data
    }
  }
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes with_bad_check(Bytes f) {
  f[f.size() - 2] = static_cast<std::uint8_t>(f[f.size() - 2] ^ 1);
  return f;
}

TEST_F(PacketTest, ReceiveTable) {
  const Bytes good = kermit_frame('D', 5, "ABC");
  const std::vector<ReceiveCase> cases = {
      {"good packet", good, 'D', 5, "ABC", 1},
      {"empty data", kermit_frame('Y', 0), 'Y', 0, "", 1},
      {"largest data", kermit_frame('D', 1, std::string(91, 'q')), 'D', 1, std::string(91, 'q'), 1},
      {"bad check", with_bad_check(good), 0, 0, "", 1},
      {"garbage and an old EOL before SOH", Bytes{13, 'x', 'y', 0x7F} + good, 'D', 5, "ABC", 1},
      {"SOH inside a packet starts it again", Bytes{1, '(', '%', 'D', 'A'} + good, 'D', 5, "ABC", 1},
      {"SOH as LEN starts it again", Bytes{1} + good, 'D', 5, "ABC", 1},
      {"SOH in place of CHECK starts it again", Bytes{1, '#', ' ', 'Y'} + good, 'D', 5, "ABC", 1},
      {"LEN below '#'", Bytes{1, '"', ' ', 'Y', '>', 13}, 0, 0, "", 0},
      {"LEN of a space", Bytes{1, ' ', ' ', 'Y'}, 0, 0, "", 0},
      {"LEN above '~'", Bytes{1, 0x7F, ' ', 'D'} + Bytes(93, 'a'), 0, 0, "", 0},
      {"LEN with the eighth bit", Bytes{1, 0xFF, ' ', 'D'} + Bytes(200, 'a'), 0, 0, "", 0},
      {"silence before SOH", Bytes{}, 0, 0, "", 0},
      {"NUL before SOH reads as a time-out", Bytes{0} + good, 0, 0, "", 0},
      {"NUL in the data reads as a time-out", Bytes{1, '&', ' ', 'D', 'A', 0, 'C', 'x', 13}, 0, 0, "", 0},
      {"packet cut short", Bytes{1, '&', ' ', 'D', 'A'}, 0, 0, "", 0},
      {"an end of line in the data ends it", Bytes{1, '&', ' ', 'D', 'A', 13} + good, 0, 0, "", 0},
      {"an end of line in place of CHECK ends it", Bytes{1, '#', ' ', 'Y', 13} + good, 0, 0, "", 0},
      {"any byte is a type", kermit_frame('~', 2, "x"), '~', 2, "x", 1},
  };
  expect_received(cases, BLOCK_CHECK_1);
}

// How a read ended: a packet; nothing printable on the line (an old end of
// line is nothing); or a packet that was damaged, cut, or noise alone.
TEST_F(PacketTest, TheOutcomeOfAReadTellsSilenceFromDamage) {
  struct Case {
    const char* name;
    Bytes incoming;
    PacketLink::Outcome outcome;
  };
  const Bytes good = kermit_frame('D', 5, "ABC");
  const Case cases[] = {
      {"a packet", good, PacketLink::Outcome::PACKET},
      {"nothing", Bytes{}, PacketLink::Outcome::SILENCE},
      {"an old end of line", Bytes{13, 10}, PacketLink::Outcome::SILENCE},
      {"noise", Bytes{'x', 'y'}, PacketLink::Outcome::DAMAGED},
      {"a bad check", with_bad_check(good), PacketLink::Outcome::DAMAGED},
      {"cut short", Bytes{1, '&', ' ', 'D'}, PacketLink::Outcome::DAMAGED},
      {"an end of line too soon", Bytes{1, '&', ' ', 'D', 'A', 13}, PacketLink::Outcome::DAMAGED},
      {"the tail of a packet whose SOH was lost", Bytes{'#', ' ', 'Y', '>', 13}, PacketLink::Outcome::DAMAGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScriptedPort p;
    p.incoming(c.incoming);
    const LinkParameters own;
    PacketLink l(p, own, nullptr);
    PacketBuffer b{};
    int len = 0, seq = 0;
    (void)l.receive_packet(len, seq, b);
    EXPECT_EQ(l.last_outcome(), c.outcome);
  }
}

// A port whose bytes have all arrived, offered `chunk` at a time as a line's
// buffer holds them, for the packet reader to take together.
class ArrivedPort final : public SerialPort {
 public:
  ArrivedPort(Bytes bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  void write(std::span<const std::uint8_t>) override {}
  void flush_input() override {}
  int read_byte_with_timeout(int cycles) override {
    if (cycles <= 0 || position_ == bytes_.size()) return 0;
    return bytes_[position_++];
  }
  std::span<const std::uint8_t> waiting() override {
    return std::span<const std::uint8_t>(bytes_).subspan(position_, std::min(chunk_, bytes_.size() - position_));
  }
  void take(std::size_t count) override {
    position_ += count;
    taken += count;
  }
  std::size_t taken = 0;  // bytes taken together

 private:
  Bytes bytes_;
  std::size_t chunk_;
  std::size_t position_ = 0;
};

// Data bytes that have arrived already are taken together, and the packet
// read is the one that reading them one by one gives: up to an SOH that
// starts the packet again, a NUL that ends the read, a bad check or a cut.
TEST(PacketArrivedBytesTest, TakenTogetherTheyReadAsOneByOne) {
  const Bytes good = kermit_frame('D', 5, "ABC");
  const std::vector<ReceiveCase> cases = {
      {"good packet", good, 'D', 5, "ABC", 1},
      {"largest data", kermit_frame('D', 1, std::string(91, 'q')), 'D', 1, std::string(91, 'q'), 1},
      {"bad check", with_bad_check(good), 0, 0, "", 1},
      {"SOH inside the data starts it again", Bytes{1, '(', '%', 'D', 'A'} + good, 'D', 5, "ABC", 1},
      {"NUL in the data reads as a time-out", Bytes{1, '&', ' ', 'D', 'A', 0, 'C', 'x', 13}, 0, 0, "", 0},
      {"packet cut short", Bytes{1, '&', ' ', 'D', 'A'}, 0, 0, "", 0},
      {"an end of line in the data ends it", Bytes{1, '&', ' ', 'D', 'A', 13, 'B', 'C'} + good, 0, 0, "", 0},
      // A packet's tail without its SOH is passed over when more has come.
      {"a lost SOH's tail, then a packet", Bytes{'#', ' ', 'Y', '>', 13} + good, 'D', 5, "ABC", 1},
  };
  const LinkParameters parameters;
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{4}, std::size_t{200}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", bytes offered " + std::to_string(chunk) + " at a time");
      ArrivedPort p(c.incoming, chunk);
      CountingObserver o;
      PacketLink l(p, parameters, &o);
      PacketBuffer b;
      b.fill(0xEE);
      int len = -1, seq = -1;
      EXPECT_EQ(l.receive_packet(len, seq, b), c.type);
      EXPECT_EQ(o.count, c.observed);
      if (c.type != 0) {
        EXPECT_EQ(seq, c.sequence);
        EXPECT_EQ(std::string(b.begin(), b.begin() + len), c.data);
        EXPECT_EQ(b[static_cast<std::size_t>(len)], 0);
        EXPECT_GT(p.taken, 0u);
      }
    }
  }
}

TEST_F(PacketTest, TheEndOfLineAfterTheCheckIsTakenWithThePacket) {
  port.incoming(kermit_frame('Y', 1));
  ASSERT_EQ(receive(), 'Y');
  EXPECT_EQ(port.unread(), 0u);
  port.incoming(kermit_frame('Y', 2));
  port.silence(1);  // a sender that ends its packets with nothing
  EXPECT_EQ(receive(), 'Y');
}

// A byte doubled in the data moves the last data character to the check's
// place; when that matches by chance, the real check follows the packet.
TEST_F(PacketTest, APrintableCharacterAfterTheCheckMakesTheReadABadOne) {
  auto frame = kermit_frame('D', 2, "abc");
  frame.pop_back();      // no carriage return...
  frame.push_back('x');  // ...but a printable character
  port.incoming(frame);
  EXPECT_EQ(receive(), 0);
}

// Within a transfer a packet is handed out right after its check until the
// transfer sees damage; from then on, and outside transfers, its end-of-line
// character is read first.
TEST_F(PacketTest, WithinATransferTheEndOfLineIsReadOnlyOnceDamageIsSeen) {
  auto out_of_step = kermit_frame('D', 2, "abc");
  out_of_step.back() = 'x';  // a printable character where the end of line belongs
  struct Damage {
    const char* name;
    std::function<void()> cause;
  };
  const std::vector<Damage> damages = {
      {"a time-out",
       [&] {
         port.silence(1);
         EXPECT_EQ(receive(), 0);
       }},
      {"a bad check",
       [&] {
         port.incoming(with_bad_check(kermit_frame('Y', 1)));
         EXPECT_EQ(receive(), 0);
       }},
      {"a packet the caller refused", [&] { link.note_damage(); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    link.begin_transfer();
    EXPECT_FALSE(link.careful());
    port.incoming(kermit_frame('Y', 1));
    ASSERT_EQ(receive(), 'Y');
    EXPECT_EQ(port.unread(), 1u);  // the end of line, left for the next hunt
    damage.cause();
    EXPECT_TRUE(link.careful());
    port.incoming(out_of_step);
    EXPECT_EQ(receive(), 0);
    link.end_transfer();
    while (port.unread() > 0) (void)receive();
  }
  {
    const TransferScope scope(link);
    EXPECT_FALSE(link.careful());
  }
  EXPECT_TRUE(link.careful());  // a request and its answer
  port.incoming(kermit_frame('Y', 1));
  ASSERT_EQ(receive(), 'Y');
  EXPECT_EQ(port.unread(), 0u);
}

TEST_F(PacketTest, TimeoutCyclesComeFromTheParameters) {
  parameters.timeout = 7;
  port.incoming(kermit_frame('Y', 1));
  ASSERT_EQ(receive(), 'Y');
  ASSERT_EQ(port.cycles_asked.size(), 6u);  // SOH, LEN, SEQ, TYPE, CHECK, end of line
  for (const int c : port.cycles_asked) EXPECT_EQ(c, 7);
}

TEST_F(PacketTest, WithoutObserverPacketsStillRead) {
  PacketLink quiet(port, parameters, nullptr);
  port.incoming(kermit_frame('Y', 1));
  EXPECT_EQ(quiet.receive_packet(length, sequence, buffer), 'Y');
}

// ---- block checks 2 and 3 ----

Bytes frame_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(BlockCheckTest, KermitCrcOfTheStandardTestString) {
  EXPECT_EQ(kermit_crc(frame_of("123456789")), 0x2189);
  EXPECT_EQ(kermit_crc({}), 0);
}

// A check made for one length gives that length's characters as a check
// made for all of them does.
TEST(BlockCheckTest, CheckOfOneLengthMatchesTheCheckOfAll) {
  const Bytes bytes = frame_of("(%DHello, Model 100!#J");
  for (const int length : {BLOCK_CHECK_1, BLOCK_CHECK_2, BLOCK_CHECK_3}) {
    SCOPED_TRACE(length);
    BlockCheck all;
    BlockCheck one(length);
    for (const std::uint8_t b : bytes) {
      all.add(b);
      one.add(b);
    }
    std::array<std::uint8_t, MAX_CHECK_LENGTH> expected{};
    std::array<std::uint8_t, MAX_CHECK_LENGTH> got{};
    EXPECT_EQ(one.characters(length, got), all.characters(length, expected));
    EXPECT_EQ(got, expected);
  }
}

// Frames as C-Kermit 10.0 sends them with block check 3 (from its packet log).
const Bytes CKERMIT_DATA = frame_of(
    "\x01"
    "8\"DHello, Model 100!#J'+*\r");
const Bytes CKERMIT_EOF = frame_of("\x01%#Z,X\"\r");
const Bytes CKERMIT_BREAK = frame_of("\x01%$B!_#\r");

TEST_F(PacketTest, CrcFramesAreThoseOfCKermit) {
  link.set_block_check(BLOCK_CHECK_3);
  send('D', 2, "Hello, Model 100!#J");
  send('Z', 3);
  send('B', 4);
  EXPECT_EQ(port.writes, (std::vector<Bytes>{CKERMIT_DATA, CKERMIT_EOF, CKERMIT_BREAK}));
}

TEST_F(PacketTest, TwoCharacterSumFrame) {
  link.set_block_check(BLOCK_CHECK_2);
  send('Y', 0);
  // LEN '$' (0 + 2 + 2), SEQ ' ', 'Y'; the sum 0x24 + 0x20 + 0x59 = 157: '"' (157 / 64), '=' (157 % 64)
  EXPECT_EQ(port.writes[0], frame_of("\x01$ Y\"=\r"));
}

TEST_F(PacketTest, SendInitAndInitInfoKeepTheOneCharacterCheck) {
  link.set_block_check(BLOCK_CHECK_3);
  send('S', 0, "~! @-#&");
  send('I', 1, "~! @-#&");
  EXPECT_EQ(port.writes[0], kermit_frame('S', 0, "~! @-#&"));
  EXPECT_EQ(port.writes[1], kermit_frame('I', 1, "~! @-#&"));
  port.incoming(kermit_frame('S', 0, "~# @-#Y3"));
  EXPECT_EQ(receive(), 'S');
  EXPECT_EQ(received_data(), "~# @-#Y3");
}

TEST_F(PacketTest, OtherTypesAreTakenAsCheckOne) {
  for (const int type : {0, 4, -1, int{'B'}, int{'3'}}) {
    link.set_block_check(type);
    EXPECT_EQ(link.block_check(), BLOCK_CHECK_1) << type;
  }
  link.set_block_check(BLOCK_CHECK_2);
  EXPECT_EQ(link.block_check(), BLOCK_CHECK_2);
}

TEST_F(PacketTest, ReceiveTableWithCrc) {
  Bytes damaged_check = CKERMIT_DATA;
  damaged_check[damaged_check.size() - 3] ^= 1;  // the middle check character
  Bytes damaged_data = CKERMIT_DATA;
  damaged_data[6] = 'X';  // "Hello" becomes "HelXo": the sum would not see a swap, the CRC does
  Bytes swapped = CKERMIT_DATA;
  std::swap(swapped[5], swapped[6]);
  const std::vector<ReceiveCase> cases = {
      {"C-Kermit's data packet", CKERMIT_DATA, 'D', 2, "Hello, Model 100!#J", 1},
      {"its end of file", CKERMIT_EOF, 'Z', 3, "", 1},
      {"its break", CKERMIT_BREAK, 'B', 4, "", 1},
      {"largest data", kermit_frame('D', 1, std::string(89, 'q'), 13, BLOCK_CHECK_3), 'D', 1, std::string(89, 'q'), 1},
      // C-Kermit fills 90 characters under every check: LEN 95, a DEL.
      {"C-Kermit's LEN of DEL", kermit_frame('D', 1, std::string(90, 'q'), 13, BLOCK_CHECK_3), 'D', 1,
       std::string(90, 'q'), 1},
      {"a Send-Init's LEN of DEL: 92 characters", kermit_frame('S', 0, std::string(92, 'q')), 0, 0, "", 0},
      {"a damaged check character", damaged_check, 0, 0, "", 1},
      {"a damaged data character", damaged_data, 0, 0, "", 1},
      {"two data characters swapped", swapped, 0, 0, "", 1},
      {"a packet with check 1", kermit_frame('D', 2, "Hello"), 0, 0, "", 1},
      {"LEN too short for the check", Bytes{1, '$', ' ', 'Y', 'a', 'b', 13}, 0, 0, "", 0},
      {"cut short in the check", Bytes{1, '%', ' ', 'Y', 'a'}, 0, 0, "", 0},
      {"SOH in the check starts again", Bytes{1, '%', ' ', 'Y', 'a', 1} + CKERMIT_EOF, 'Z', 3, "", 1},
  };
  expect_received(cases, BLOCK_CHECK_3);
}

TEST_F(PacketTest, CrcFramesReadBack) {
  for (const int check : {BLOCK_CHECK_2, BLOCK_CHECK_3}) {
    SCOPED_TRACE(check);
    ScriptedPort p;
    PacketLink l(p, parameters, nullptr);
    l.set_block_check(check);
    for (const std::string& data : {std::string(), std::string("A"), std::string(95, '~')}) {
      l.send_packet('D', 7, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
      p.incoming(p.writes.back());
      int len = -1, seq = -1;
      PacketBuffer b;
      ASSERT_EQ(l.receive_packet(len, seq, b), 'D');
      EXPECT_EQ(len, std::min<int>(static_cast<int>(data.size()), max_send_data(check)));
    }
  }
}

// ---- dropping what waits ----

TEST_F(PacketTest, ReceiveDropsTheNoiseThatWaitedBeforeTheCall) {
  port.arrive({'Y', '#', 13, 'x'});  // left from earlier: never an answer
  port.incoming(kermit_frame('Y', 2));
  EXPECT_EQ(receive(), 'Y');
  EXPECT_EQ(sequence, 2);
  EXPECT_EQ(port.events, "F");
  EXPECT_EQ(port.unread(), 0u);
}

// With no transmission since the last flush, a packet whose mark came before
// the call is kept: it is the request that began to arrive as the wait
// before ended, not an old answer.
TEST_F(PacketTest, ReceiveKeepsAPacketWhoseMarkCameBeforeTheCall) {
  port.arrive({'n', 'o', 'i', 's', 'e'});
  port.arrive(kermit_frame('G', 0, "D"));
  EXPECT_EQ(receive(), 'G');
  EXPECT_EQ(sequence, 0);
  EXPECT_EQ(port.events, "F");
}

TEST_F(PacketTest, FastReplyAfterTransmissionSurvivesTheFlush) {
  port.arrive(kermit_frame('Y', 9));  // stale: before the transmission
  send('D', 3, "x");
  port.arrive(kermit_frame('Y', 3));  // the answer, in before the reader's flush
  EXPECT_EQ(receive(), 'Y');
  EXPECT_EQ(sequence, 3);
  EXPECT_EQ(port.events, "WF");
}

}  // namespace
}  // namespace crate
