// The V3.0 program from start to end over fakes: CTRL.MDM first, then the
// line, the banner with the line in use, the line set as CTRL.MDM says and
// the command loop, the utility opened with '+' or ESC, and the end through
// choice 4; and the headless start, which draws nothing.
#include "v3/v3_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/scripted_port.h"

namespace crate {
namespace {

// Ends a headless run, which otherwise serves until a signal.
struct StopServing {};

class V3ServerTest : public ::testing::Test, protected fakes::FakeHost {
 protected:
  int run() { return run_v3_server(host, 1); }
};

TEST_F(V3ServerTest, WithoutTheSpeedLineOfCtrlMdmTheProgramEndsBeforeTheLine) {
  const std::string message = "Can't find CTRL.MDM file\r\n\r";
  struct Case {
    const char* name;
    bool headless;
    std::string expected;
  };
  const Case cases[] = {
      // The banner as it is shown before a line is known, then the message.
      {"on a terminal", false,
       "\x1b[H\x1b[J\x1b[10;0HCRATE V3.0 for the Model 100\r\n\r\n\r"
       "The PC as the disk drive of a TRS-80 Model 100\r\n\r"
       "Press + or ESC for the File Transfer Utility\r\n\r" +
           message},
      {"headless", true, message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.output.clear();
    host.headless = c.headless;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(console.output, c.expected);
    EXPECT_EQ(opens, 0);
    EXPECT_TRUE(starts.empty());
  }
}

TEST_F(V3ServerTest, ALineThatCannotBeOpenedEndsTheProgramWithTheReason) {
  files.put("CTRL.MDM", "9\r*");
  line_fails = true;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(errors, std::vector<std::string>{std::string(fakes::FAKE_LINE_ERROR)});
  EXPECT_EQ(console.output, "");  // the terminal is left as it was
  EXPECT_TRUE(starts.empty());
}

TEST_F(V3ServerTest, PlusOpensTheUtilityAndChoiceFourEnds) {
  files.put("CTRL.MDM", "1\rATZ\r*");
  console.type("+4");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(output_at_open, "");  // the banner names the line: it comes after
  const std::string& out = console.output;
  EXPECT_TRUE(
      out.starts_with("\x1b[H\x1b[J\x1b[10;0HCRATE V3.0 for the Model 100\r\n\r\n\rLine COM1: the fake line\r\n\r"))
      << out;
  EXPECT_NE(out.find("Awaiting Command"), std::string::npos);
  // The line was set to CTRL.MDM's speed and sent its modem string.
  EXPECT_EQ(line.speed(), 1200);
  EXPECT_EQ(line.sent(), "ATZ\r");
  // The start hook came once, with the main directory selected.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].device, "the fake line");
  EXPECT_EQ(starts[0].speed, 1200);
  EXPECT_EQ(starts[0].directory_letter, MAIN_DIRECTORY_LETTER);
  EXPECT_EQ(starts[0].directory_name, std::string(NAME_SIZE, ' '));
  // The program ends with everything it wrote on the screen, for the host to
  // put its terminal back after.
  EXPECT_EQ(console.flushed_length, out.size());
  EXPECT_EQ(console.keys_left(), 0u);
  EXPECT_EQ(console.reads_past_end, 0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(V3ServerTest, AHeadlessServerDrawsNothingAndReadsNoKey) {
  files.put("CTRL.MDM", "9\r*");
  host.headless = true;
  host.on_start = [this](Server&, const std::string& device, int speed) {
    starts.push_back({device, speed, 0, {}});
    throw StopServing{};
  };
  EXPECT_THROW((void)run(), StopServing);
  EXPECT_EQ(console.output, "");
  EXPECT_EQ(console.key_tests, 0);
  EXPECT_EQ(line.speed(), 9600);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].device, "the fake line");
  EXPECT_EQ(starts[0].speed, 9600);
}

// The line refuses CTRL.MDM's speed: the program ends with the reason, and
// the modem string is not sent.
TEST_F(V3ServerTest, ASpeedTheLineRefusesEndsTheProgram) {
  files.put("CTRL.MDM", "1\rATZ\r*");
  line.refuse_speed("Can't set the fake line to 1200 bit/s: Input/output error");
  EXPECT_EQ(run(), 1);
  EXPECT_NE(console.output.find("Can't set the fake line to 1200 bit/s: Input/output error\r\n\r"), std::string::npos)
      << console.output;
  EXPECT_EQ(line.sent(), "");
  EXPECT_TRUE(starts.empty());
}

// Headless, the server waits for a request without a time limit: no read
// waits in cycles before the request has come. With end_when_line_lost
// (--exit-on-hangup) the line's loss ends the program with status 1.
TEST_F(V3ServerTest, AHeadlessServerWaitsForTheLineWithoutCycles) {
  files.put("CTRL.MDM", "9\r*");
  host.headless = true;
  host.end_when_line_lost = true;
  line.arrive(fakes::kermit_frame('G', 0, "Q"));  // answered with "PC: Bad Subcmd"
  line.on_write = [](fakes::FakeSerialLine& l, std::span<const std::uint8_t>) { l.lose("hang-up"); };
  EXPECT_EQ(run(), 1);
  EXPECT_NE(line.sent().find("PC: Bad Subcmd"), std::string::npos);
  EXPECT_GE(line.input_waits(), 1);
  EXPECT_EQ(line.timed_reads(), 0);
}

// The line goes in the middle of a save: the transfer gives up at once, and
// nothing of the file is stored.
TEST_F(V3ServerTest, ASaveCutShortByALostLineStoresNothing) {
  files.put("CTRL.MDM", "9\r*");
  host.headless = true;
  host.end_when_line_lost = true;
  const std::vector<std::vector<std::uint8_t>> packets = {
      fakes::kermit_frame('F', 1, "D   \"AB.DO"),
      fakes::kermit_frame('D', 2, "a"),
  };
  line.arrive(fakes::kermit_frame('S', 0, "~! @-#&"));
  std::size_t next = 0;
  line.on_write = [&](fakes::FakeSerialLine& l, std::span<const std::uint8_t>) {
    if (next < packets.size()) {
      l.arrive(packets[next++]);
    } else {
      l.lose("hang-up");
    }
  };
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(next, packets.size());
  EXPECT_FALSE(files.contains("DIRY0.DSK") && files.text("DIRY0.DSK").find("AB.DO") != std::string::npos);
  for (const auto& [name, bytes] : files.files) EXPECT_FALSE(name.starts_with("FILE")) << name;
}

}  // namespace
}  // namespace crate
