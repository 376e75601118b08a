// The V1.0 program from start to end over fakes: IBMPC.D first, then the
// line, the banner and the command loop, the utility opened with ESC only,
// and the end through choice 4.
#include "v1/v1_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes/fake_host.h"
#include "v1/ibmpc_definition.h"

namespace crate {
namespace {

using namespace std::chrono_literals;

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class V1ServerTest : public ::testing::Test, protected fakes::FakeHost {
 protected:
  void put_definition(std::size_t size = TERMINAL_DEFINITION_SIZE) {
    const TerminalDefinition definition = ibmpc_definition();
    std::vector<std::uint8_t> bytes(definition.bytes.begin(), definition.bytes.end());
    bytes.resize(size, 0);
    files.put("IBMPC.D", bytes);
  }
  int run() { return run_v1_server(host); }
  // '+' (which crate1 drops), then, once the loop has waited for a request,
  // ESC and choice 4: the utility opens and the program ends.
  void type_plus_then_esc_and_choice_four() {
    console.type("+");
    console.on_key_test = [](fakes::FakeConsole& c) {
      if (c.key_tests == 3)
        c.type(
            "\x1b"
            "4");
    };
  }
};

TEST_F(V1ServerTest, WithoutAWholeDefinitionTheProgramEndsBeforeTheLine) {
  for (const int size : {-1, 511}) {
    SCOPED_TRACE(size);
    files.files.clear();
    if (size >= 0) put_definition(static_cast<std::size_t>(size));
    console.output.clear();
    EXPECT_EQ(run(), 1);
    // Bell first; the console puts a CR in front of the LF.
    EXPECT_EQ(console.output, "\aTerminal def file IBMPC.D not created!\r\n\r");
    EXPECT_EQ(opens, 0);
  }
}

TEST_F(V1ServerTest, ALineThatCannotBeOpenedEndsTheProgram) {
  put_definition();
  line_fails = true;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(console.output, "crate1: COM1 is in use by another program\r\n");
}

TEST_F(V1ServerTest, EscOpensTheUtilityAndChoiceFourEnds) {
  put_definition(600);  // a longer file loads its first 512 bytes
  type_plus_then_esc_and_choice_four();
  EXPECT_EQ(run(), 0);
  const std::string& out = console.output;
  EXPECT_TRUE(out.starts_with("crate1: COM1 is the fake line\r\n")) << out;
  EXPECT_NE(out.find("Awaiting Command"), std::string::npos);
  EXPECT_NE(out.find("CRATE V1.0 for the Model 100"), std::string::npos);
  // Only the cells that changed are drawn: the menu's words, not its blanks.
  EXPECT_EQ(occurrences(out, "choice?"), 1u);
  // The screen was drawn a last time, cleared, and the colours put back.
  EXPECT_TRUE(out.ends_with("\x1b[0m"));
  EXPECT_EQ(console.flushed_length, out.size());
  EXPECT_EQ(console.keys_left(), 0u);
  EXPECT_EQ(console.reads_past_end, 0);
  EXPECT_EQ(line.speed(), V1_LINE_SPEED);
  EXPECT_TRUE(line.transmissions().empty());
}

// The start hook (where the logs attach) comes once, with the device, the
// fixed speed and the main directory selected; the utility's end follows.
TEST_F(V1ServerTest, TheStartHookComesOnceWithTheMainDirectory) {
  put_definition();
  type_plus_then_esc_and_choice_four();
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].device, fakes::FAKE_DEVICE);
  EXPECT_EQ(starts[0].speed, V1_LINE_SPEED);
  EXPECT_EQ(starts[0].directory_letter, MAIN_DIRECTORY_LETTER);
  EXPECT_EQ(starts[0].directory_name, std::string(NAME_SIZE, ' '));
  EXPECT_EQ(output_at_open, "");  // nothing shown before the line was opened
}

}  // namespace
}  // namespace crate
