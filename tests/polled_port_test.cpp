#include "link/polled_port.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_console.h"
#include "link/packet.h"
#include "platform/console.h"
#include "platform/serial_line.h"

namespace crate {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A serial line whose reads are scripted one wait at a time. Bytes already
// received (`pending`) go at a discard; `replies` arrive right after the next
// write, before anything else can run.
class ScriptedLine final : public SerialLine {
 public:
  int set_speed(int, std::string&) override { return 0; }
  void write(std::span<const std::uint8_t> bytes) override {
    events += "W";
    written.insert(written.end(), bytes.begin(), bytes.end());
    pending.insert(pending.end(), replies.begin(), replies.end());
    replies.clear();
  }
  std::optional<std::uint8_t> read_byte(std::chrono::milliseconds wait) override {
    waits.push_back(wait);
    if (!pending.empty()) {
      const std::uint8_t b = pending.front();
      pending.pop_front();
      return b;
    }
    if (later.empty()) return std::nullopt;
    const auto b = later.front();
    later.pop_front();
    return b;
  }
  void discard_input() override {
    events += "D";
    pending.clear();
  }
  void discard_before_mark() override {
    events += "M";
    while (!pending.empty() && pending.front() != LINE_MARK) pending.pop_front();
  }
  ModemStatus modem_status() override { return {}; }
  void set_dtr_rts(bool) override {}

  std::deque<std::uint8_t> pending;
  Bytes replies;
  std::deque<std::optional<std::uint8_t>> later;  // one entry per wait: a byte, or nothing
  std::vector<std::chrono::milliseconds> waits;
  Bytes written;
  std::string events;
};

class PolledPortTest : public ::testing::Test {
 protected:
  ScriptedLine line;
  fakes::FakeConsole console;
  PolledPort port{line, console, 5ms};
};

TEST_F(PolledPortTest, ByteInTheFirstCycleComesAtOnce) {
  console.type("k");
  line.later = {'A'};
  EXPECT_EQ(port.read_byte_with_timeout(3), 'A');
  EXPECT_EQ(line.waits.size(), 1u);
  EXPECT_EQ(console.key_tests, 0);
}

TEST_F(PolledPortTest, SilentLineWaitsEveryCycle) {
  EXPECT_EQ(port.read_byte_with_timeout(3), 0);
  EXPECT_EQ(line.waits, (std::vector<std::chrono::milliseconds>{5ms, 5ms, 5ms}));
  EXPECT_EQ(console.key_tests, 3);
}

TEST_F(PolledPortTest, ByteInALaterCycle) {
  line.later = {std::nullopt, std::nullopt, 'Q'};
  EXPECT_EQ(port.read_byte_with_timeout(5), 'Q');
  EXPECT_EQ(line.waits.size(), 3u);
}

TEST_F(PolledPortTest, WaitingKeyEndsTheWaitAfterOneCycle) {
  console.type("k");
  line.later = {std::nullopt, 'A'};
  EXPECT_EQ(port.read_byte_with_timeout(3), 0);
  EXPECT_EQ(line.waits.size(), 1u);
  EXPECT_EQ(console.keys_left(), 1u);  // the key stays for the command loop
}

TEST_F(PolledPortTest, NoCyclesNoWait) {
  line.pending = {'A'};
  for (const int cycles : {0, -1}) {
    SCOPED_TRACE(cycles);
    EXPECT_EQ(port.read_byte_with_timeout(cycles), 0);
  }
  EXPECT_TRUE(line.waits.empty());
}

TEST_F(PolledPortTest, NulReadsAsTimeoutAndBytesAreSevenBit) {
  line.later = {0, 0xC1};
  EXPECT_EQ(port.read_byte_with_timeout(3), 0);
  EXPECT_EQ(line.waits.size(), 1u);
  EXPECT_EQ(port.read_byte_with_timeout(3), 'A');
}

TEST(PolledPortCycleTest, DefaultCycleIsOneSecond) {
  ScriptedLine line;
  fakes::FakeConsole console;
  PolledPort port(line, console);
  (void)port.read_byte_with_timeout(1);
  EXPECT_EQ(line.waits, (std::vector<std::chrono::milliseconds>{1000ms}));
}

// What the server's screen holds back (an activity letter written soon after
// the last one) goes out once the line has been quiet for the refresh
// interval, never only at the end of the cycle.
TEST(PolledPortCycleTest, HeldBackScreenOutputGoesWhenTheLineFallsQuiet) {
  const struct {
    const char* name;
    bool output_queued;
    std::deque<std::optional<std::uint8_t>> line;  // one entry per wait
    std::vector<std::chrono::milliseconds> waits;
    bool flushed;
  } cases[] = {
      {"nothing held back", false, {std::nullopt, 'A'}, {1000ms, 1000ms}, false},
      {"the next byte comes first", true, {'A'}, {SCREEN_REFRESH_INTERVAL}, false},
      {"a quiet line", true, {std::nullopt, 'A'}, {SCREEN_REFRESH_INTERVAL, 1000ms - SCREEN_REFRESH_INTERVAL}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLine line;
    line.later = c.line;
    fakes::FakeConsole console;
    if (c.output_queued) console.write("\x1b[0;78HB");
    PolledPort port(line, console);
    EXPECT_EQ(port.read_byte_with_timeout(2), 'A');
    EXPECT_EQ(line.waits, c.waits);
    EXPECT_EQ(console.output_queued(), c.output_queued && !c.flushed);
  }
}

TEST(PolledPortCycleTest, WithoutConsoleEveryCycleIsWaited) {
  ScriptedLine line;
  PolledPort port(line, 2ms);
  EXPECT_EQ(port.read_byte_with_timeout(4), 0);
  EXPECT_EQ(line.waits.size(), 4u);
}

// ---- dropping pending input ----

// Old noise goes at a flush with no transmission since the last one, but a
// packet whose mark has come stays, whole or not: it may be the request that
// began to arrive just as the wait before ended. drop_input takes all.
TEST_F(PolledPortTest, FlushWithoutTransmissionDropsWhatCameBeforeTheMark) {
  struct Case {
    const char* name;
    std::deque<std::uint8_t> pending;
    std::deque<std::uint8_t> kept;
  };
  const Case cases[] = {
      {"noise only", {'x', 'y'}, {}},
      {"noise, then a packet's start", {'x', 'y', SOH, '#'}, {SOH, '#'}},
      {"a whole packet, then more", {SOH, '#', ' ', 'Y', '>', 13, SOH}, {SOH, '#', ' ', 'Y', '>', 13, SOH}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line.events.clear();
    line.pending = c.pending;
    port.flush_input();
    EXPECT_EQ(line.events, "M");
    EXPECT_EQ(line.pending, c.kept);
  }
  port.write(Bytes{1});
  line.pending = {SOH, 'x'};
  port.drop_input();
  EXPECT_TRUE(line.pending.empty());
  port.flush_input();  // the drop counts as the flush after that write
  EXPECT_EQ(line.events.back(), 'M');
}

TEST_F(PolledPortTest, WriteDiscardsFirstThenSends) {
  line.pending = {'x'};
  const Bytes out{1, 2, 3};
  port.write(out);
  EXPECT_EQ(line.events, "DW");
  EXPECT_EQ(line.written, out);
}

TEST_F(PolledPortTest, FlushRightAfterTransmissionKeepsTheReply) {
  line.replies = {'Y'};
  port.write(Bytes{1});
  port.flush_input();
  EXPECT_EQ(line.events, "DW");  // no discard after the write
  EXPECT_EQ(port.read_byte_with_timeout(1), 'Y');
  line.pending = {'z'};
  port.flush_input();  // no transmission since the last flush
  EXPECT_EQ(line.events, "DWM");
  EXPECT_TRUE(line.pending.empty());
}

TEST_F(PolledPortTest, FastAnswerReachesThePacketReader) {
  LinkParameters parameters;
  PacketLink link(port, parameters, nullptr);
  line.pending = {'n', 'o', 'i', 's', 'e'};
  line.replies = {SOH, '#', '!', 'Y', '?', 13};  // 'Y' 1, in before the reader starts
  link.send_packet('D', 1, Bytes{'a'});
  int length = 0, sequence = 0;
  PacketBuffer buffer{};
  EXPECT_EQ(link.receive_packet(length, sequence, buffer), 'Y');
  EXPECT_EQ(sequence, 1);
}

}  // namespace
}  // namespace crate
