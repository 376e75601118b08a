#include "v1/serial_interrupt.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_serial_line.h"
#include "fakes/bytes.h"

namespace crate {
namespace {

using namespace std::chrono_literals;
using fakes::FakeClock;
using fakes::FakeSerialLine;

using fakes::byte_vector;

class SerialInterruptTest : public ::testing::Test {
 protected:
  SerialInterruptTest() { line.set_real_waits(true); }  // the reader thread waits on the line
  void SetUp() override {
    std::string error;
    ASSERT_EQ(serial.serial_open_interrupt(error), 0) << error;
  }

  // Feeds bytes to the line and waits until the reader thread has taken them
  // all (a bound for a broken reader only, not a timing check).
  void arrive(const std::string& text) {
    const std::uint64_t target = serial.reader().bytes_received() + text.size();
    line.arrive(byte_vector(text));
    for (int i = 0; i < 10000 && serial.reader().bytes_received() < target; ++i) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(serial.reader().bytes_received(), target);
  }

  std::string take_all() {
    std::string text;
    for (int byte = ring_get(serial.ring()); byte != NO_DATA; byte = ring_get(serial.ring())) {
      text.push_back(static_cast<char>(byte));
    }
    return text;
  }

  FakeSerialLine line;
  FakeClock clock;
  // A short poll only so that each test's shut-down is quick.
  SerialInterrupt serial{line, clock, HANDSHAKE_LIMIT, 2ms};
};

TEST_F(SerialInterruptTest, OpenSetsTheFixedSpeedWithDtrAndRtsOff) {
  EXPECT_EQ(line.speed(), 9600);
  EXPECT_FALSE(line.dtr_rts());
  EXPECT_TRUE(serial.reader().running());
}

TEST_F(SerialInterruptTest, ReaderStoresBytesAsTheyArrive) {
  arrive("ABC");
  EXPECT_EQ(take_all(), "ABC");
  EXPECT_EQ(ring_get(serial.ring()), NO_DATA);
}

TEST_F(SerialInterruptTest, ReaderKeeps199OfA250ByteBurstNobodyReads) {
  std::string burst;
  for (int i = 0; i < 250; ++i) burst.push_back(static_cast<char>('0' + i % 64));
  arrive(burst);
  EXPECT_EQ(serial.reader().bytes_dropped(), 51u);
  EXPECT_EQ(take_all(), burst.substr(0, 199));
}

TEST_F(SerialInterruptTest, ShutdownStopsTheReaderAndDropsDtrAndRts) {
  ASSERT_TRUE(serial.serial_write_handshaken('x'));
  ASSERT_TRUE(line.dtr_rts());
  serial.serial_shutdown();
  EXPECT_FALSE(serial.reader().running());
  EXPECT_FALSE(line.dtr_rts());
  line.arrive(byte_vector("late"));
  EXPECT_EQ(line.bytes_waiting(), 4u);  // nobody reads the line any more
  serial.serial_shutdown();             // a second time does nothing
}

// --- the handshake ---------------------------------------------------------

TEST_F(SerialInterruptTest, WithDsrAndCtsOnTheByteGoesOutWithDtrAndRtsRaised) {
  ASSERT_TRUE(serial.serial_write_handshaken('K'));
  EXPECT_EQ(byte_vector(line.sent()), byte_vector("K"));
  EXPECT_EQ(line.dtr_rts_at_send(), std::vector<bool>{true});
  EXPECT_EQ(clock.now(), 0ms);
  // Raised once, on the first byte; no change after that.
  ASSERT_TRUE(serial.serial_write_handshaken('L'));
  EXPECT_EQ(line.dtr_rts_changes(), (std::vector<bool>{false, true}));
}

struct HandshakeCase {
  const char* name;
  std::chrono::milliseconds dsr_on;   // when DSR comes on (-1: never)
  std::chrono::milliseconds cts_on;   // when CTS comes on (-1: never)
  std::chrono::milliseconds dsr_off;  // when DSR goes off again (-1: never)
  bool sent;
  std::chrono::milliseconds done_at;
};

class HandshakeTest : public SerialInterruptTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeTest, WaitsForDsrThenCtsWithinTheLimit) {
  const HandshakeCase& c = GetParam();
  const auto at = [](std::chrono::milliseconds when, std::chrono::milliseconds now) {
    return when >= 0ms && now >= when;
  };
  line.set_modem_status(c.dsr_on == 0ms, c.cts_on == 0ms);
  clock.on_sleep = [&](std::chrono::milliseconds now) {
    line.set_modem_status(at(c.dsr_on, now) && !at(c.dsr_off, now), at(c.cts_on, now));
  };
  EXPECT_EQ(serial.serial_write_handshaken('Q'), c.sent);
  EXPECT_EQ(byte_vector(line.sent()), c.sent ? byte_vector("Q") : std::vector<std::uint8_t>{});
  EXPECT_EQ(clock.now(), c.done_at);
  EXPECT_TRUE(line.dtr_rts());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HandshakeTest,
    ::testing::Values(HandshakeCase{"BothOn", 0ms, 0ms, -1ms, true, 0ms},
                      HandshakeCase{"DsrLate", 10ms, 0ms, -1ms, true, 10ms},
                      HandshakeCase{"CtsAfterDsr", 10ms, 25ms, -1ms, true, 25ms},
                      // DSR is looked at first and not again once CTS is awaited.
                      HandshakeCase{"DsrDropsWhileCtsAwaited", 10ms, 20ms, 15ms, true, 20ms},
                      HandshakeCase{"CtsOnButDsrNever", -1ms, 0ms, -1ms, false, HANDSHAKE_LIMIT},
                      HandshakeCase{"DsrOnButCtsNever", 0ms, -1ms, -1ms, false, HANDSHAKE_LIMIT},
                      HandshakeCase{"DsrJustInTime", HANDSHAKE_LIMIT, 0ms, -1ms, true, HANDSHAKE_LIMIT}),
    [](const ::testing::TestParamInfo<HandshakeCase>& param_info) { return param_info.param.name; });

// --- the port of the packet layer ------------------------------------------

class RingPortTest : public SerialInterruptTest {
 protected:
  static constexpr std::chrono::milliseconds CYCLE{1};
  RingPort port{serial, CYCLE};
};

TEST_F(RingPortTest, PacketGoesOutByteByByteWhenTheLinesAreOn) {
  // An empty acknowledgement with sequence 0.
  const std::vector<std::uint8_t> ack{0x01, 0x23, 0x20, 0x59, 0x3E, 0x0D};
  port.write(ack);
  EXPECT_EQ(byte_vector(line.sent()), ack);
}

TEST_F(RingPortTest, NothingGoesOutWhileDsrIsOffAndTheWaitIsBoundedOnce) {
  line.set_modem_status(false, true);
  port.write(byte_vector("\x01#0Y>\r"));
  EXPECT_TRUE(line.sent().empty());
  // The first byte waited out the limit; the rest of the packet did not.
  EXPECT_EQ(clock.now(), HANDSHAKE_LIMIT);
}

TEST_F(RingPortTest, ReadGivesWaitingBytesInOrderAndANulAsZero) {
  arrive(std::string("Y\0Z", 3));
  EXPECT_EQ(port.read_byte_with_timeout(1), 'Y');
  EXPECT_EQ(port.read_byte_with_timeout(1), 0);
  EXPECT_EQ(port.read_byte_with_timeout(1), 'Z');
}

TEST_F(RingPortTest, NoCyclesMeansNoReadEvenWithAByteWaiting) {
  arrive("A");
  EXPECT_EQ(port.read_byte_with_timeout(0), 0);
  EXPECT_EQ(port.read_byte_with_timeout(-3), 0);
  EXPECT_EQ(port.read_byte_with_timeout(1), 'A');
}

TEST_F(RingPortTest, SilentLineTimesOutAfterDrawingTheScreen) {
  int waits = 0;
  port.set_before_wait([&waits] { ++waits; });
  EXPECT_EQ(port.read_byte_with_timeout(2), 0);
  EXPECT_EQ(waits, 1);
}

TEST_F(RingPortTest, AByteArrivingDuringTheWaitEndsIt) {
  RingPort slow_port{serial, 10s};
  std::thread sender([this] {
    std::this_thread::sleep_for(2ms);
    line.arrive(byte_vector("R"));
  });
  EXPECT_EQ(slow_port.read_byte_with_timeout(30), 'R');
  sender.join();
}

TEST_F(RingPortTest, ReadAfterShutdownGivesZeroAtOnce) {
  RingPort slow_port{serial, 10s};
  serial.serial_shutdown();
  EXPECT_EQ(slow_port.read_byte_with_timeout(30), 0);
}

// The flush rule: a flush with no transmission since the previous flush drops
// what waits before the first mark; a transmission drops what waited before
// it, and the flush right after it keeps the answer that came after it.
TEST_F(RingPortTest, FlushWithoutTransmissionDropsWhatCameBeforeTheMark) {
  arrive("stale");
  port.flush_input();
  EXPECT_EQ(port.read_byte_with_timeout(1), 0);
  arrive("stale\x01#0Y>");  // a request whose start came as the wait ended
  port.flush_input();
  EXPECT_EQ(take_all(), "\x01#0Y>");
  arrive("\x01#0Y>");
  port.drop_input();  // nobody waits for an answer any more
  EXPECT_EQ(port.read_byte_with_timeout(1), 0);
}

// A lost line: the wait ends at once; the reader stops while the line is
// tried again, and reads once more when it is back.
TEST_F(RingPortTest, ALostLineEndsTheWaitAndComesBack) {
  RingPort slow_port{serial, 10s};
  line.lose("hang-up", true, 2);
  EXPECT_TRUE(slow_port.line_lost());
  EXPECT_EQ(slow_port.read_byte_with_timeout(30), 0);
  EXPECT_FALSE(slow_port.reopen_line(1ms));
  EXPECT_TRUE(slow_port.reopen_line(1ms));
  EXPECT_FALSE(slow_port.line_lost());
  arrive("B");
  EXPECT_EQ(take_all(), "B");
}

TEST_F(RingPortTest, FlushRightAfterTransmissionKeepsTheFastAnswer) {
  arrive("stale");
  port.write(byte_vector("\x01#0Y>\r"));
  arrive("\x01#0Y>");  // the answer, in before the reader's flush
  port.flush_input();
  EXPECT_EQ(take_all(), "\x01#0Y>");
}

TEST_F(RingPortTest, SecondFlushAfterTransmissionDropsAgain) {
  port.write(byte_vector("S"));
  port.flush_input();
  arrive("noise");
  port.flush_input();
  EXPECT_EQ(port.read_byte_with_timeout(1), 0);
}

}  // namespace
}  // namespace crate
