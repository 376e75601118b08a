/*
 * Drives a packet link over a scripted port with a trace attached as its tap, then compares the
 * text lines that reach a fake log sink. Packets sent through send_packet and taken in through
 * receive_packet land in the same list in call order. The link's result and the logged line are
 * checked apart, because a packet with a bad check gives 0 and still leaves a line.
 */
#include "link/packet_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_log_sink.h"
#include "fakes/scripted_port.h"

namespace crate {
namespace {

using fakes::kermit_frame;

class PacketTraceTest : public ::testing::Test {
 protected:
  // The tap is set here because trace is declared after link and does not exist yet when link is
  // constructed.
  void SetUp() override { link.set_tap(&trace); }

  std::uint8_t receive() {
    int length = 0;
    int sequence = 0;
    return link.receive_packet(length, sequence, buffer);
  }

  fakes::ScriptedPort port;
  LinkParameters parameters;
  PacketLink link{port, parameters, nullptr};
  fakes::FakeLogSink sink;
  PacketTrace trace{sink};
  PacketBuffer buffer{};
};

TEST_F(PacketTraceTest, EveryPacketBothWaysIsOneLine) {
  const std::string send_init = "~! @-#&";
  link.send_packet('S', 0, std::span(reinterpret_cast<const std::uint8_t*>(send_init.data()), send_init.size()));
  port.incoming(kermit_frame('G', 5, "D"));
  EXPECT_EQ(receive(), 'G');
  std::vector<std::uint8_t> damaged = kermit_frame('D', 2, "a\"#M\\");
  // Flipping the lowest bit spoils the check but not the header or data, so the line can still
  // show those in full.
  damaged[damaged.size() - 2] ^= 1;  // the check
  port.incoming(damaged);
  EXPECT_EQ(receive(), 0);
  link.send_packet('Y', 63, {});
  EXPECT_EQ(sink.lines, (std::vector<std::string>{
                            "sent S seq 0 len 7 check good \"~! @-#&\"",
                            "recv G seq 5 len 1 check good \"D\"",
                            "recv D seq 2 len 5 check bad \"a\\\"#M\\\\\"",
                            "sent Y seq 63 len 0 check good \"\"",
                        }));
}

TEST_F(PacketTraceTest, OddBytesAreEscaped) {
  // A type that is no letter, data with a control character and the highest length.
  const std::string data(91, '\x02');
  // The length field also counts sequence, type and check, so its limit of 94 leaves 91 for data.
  port.incoming(kermit_frame(' ', 0, data));
  EXPECT_EQ(receive(), ' ');
  ASSERT_EQ(sink.lines.size(), 1u);
  std::string expected = "recv \\x20 seq 0 len 91 check good \"";
  for (int i = 0; i < 91; ++i) expected += "\\x02";
  EXPECT_EQ(sink.lines[0], expected + "\"");
}

TEST_F(PacketTraceTest, APacketCutShortIsNotTraced) {
  std::vector<std::uint8_t> cut = kermit_frame('G', 0, "D");
  // Keeps the mark, length, sequence and type; the data and check that the length promises do not
  // come.
  cut.resize(4);
  port.incoming(cut);
  EXPECT_EQ(receive(), 0);
  EXPECT_TRUE(sink.lines.empty());
}

}  // namespace
}  // namespace crate
