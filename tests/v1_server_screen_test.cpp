// The V1.0 server's screen areas and error reports, read back from the
// emulated PC screen that the terminal driver writes on.
#include "v1/v1_server_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error_report.h"
#include "core/server.h"
#include "fakes/fake_console.h"
#include "fakes/fake_files.h"
#include "fakes/fake_store_lock.h"
#include "fakes/recording_server.h"
#include "fakes/scripted_port.h"
#include "v1/pc_keyboard_console.h"
#include "v1/pc_text_screen.h"
#include "v1/terminal_driver.h"

namespace crate {
namespace {

std::string blanks(std::size_t count) { return std::string(count, ' '); }

class V1ServerScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(driver.term_load(""), 0); }

  std::string row(int r) const { return pc.row_text(r); }
  CursorPosition cursor() const { return pc.cursor(0); }
  std::vector<fakes::SentPacket> packets() const { return fakes::decode_packets(port.sent()); }
  // Writes something on every row, so that what a line leaves is seen.
  void fill_screen() {
    for (std::uint8_t r = 0; r < 24; ++r) {
      driver.term_put_code(TERM_GOTO, r, 0);
      driver.term_put_string(std::string(80, 'x'));
    }
  }

  PcTextScreen pc;
  fakes::FakeConsole console;
  ConsoleKeyboard keyboard{console};
  fakes::FakeFiles files;
  TerminalDriver driver{pc, keyboard, files};
  V1ServerScreen screen{driver};
  fakes::ScriptedPort port;
  fakes::FakeStoreLock lock;
  Server server{V1_EDITION, files, lock, port, screen};
};

TEST_F(V1ServerScreenTest, BannerFromRowTenOnACleanScreen) {
  fill_screen();
  screen.show_banner();
  for (int r = 0; r < PC_SCREEN_ROWS; ++r) {
    SCOPED_TRACE(r);
    std::string expected = blanks(80);
    if (r == 10) expected = "CRATE V1.0 for the Model 100";
    if (r == 12) expected = "The PC as the disk drive of a TRS-80 Model 100";
    if (r == 13) expected = "Press ESC for the File Transfer Utility";
    expected.resize(80, ' ');
    EXPECT_EQ(row(r), expected);
  }
  // No CR is added before a LF: "\n\n\r" goes down two rows, then to column 0.
  EXPECT_EQ(cursor(), (CursorPosition{14, 0}));
}

TEST_F(V1ServerScreenTest, StatusLineIsPaddedToEightyCharacters) {
  fill_screen();
  screen.show_status("Receiving a File");
  screen.show_status("Awaiting Command");
  EXPECT_EQ(row(0), "Awaiting Command" + blanks(64));
  EXPECT_EQ(row(1), std::string(80, 'x'));
  EXPECT_EQ(cursor(), (CursorPosition{1, 0}));  // the 80th character wrapped the cursor
}

TEST_F(V1ServerScreenTest, NoticeLineIsRowTwentyThree) {
  struct Case {
    std::string text;
    std::string row_23, row_24;
    CursorPosition after;
  };
  const Case cases[] = {
      {" ", blanks(80), blanks(80), {24, 0}},  // the dispatcher's " ": 80 blanks
      {"PC: Open File Error", "PC: Open File Error" + blanks(61), blanks(80), {24, 0}},
      // 90 characters are written whole, with no blank after them.
      {std::string(90, 'n'), std::string(80, 'n'), std::string(10, 'n') + blanks(70), {24, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fill_screen();
    screen.show_notice_line(c.text);
    EXPECT_EQ(row(22), std::string(80, 'x'));
    EXPECT_EQ(row(23), c.row_23);
    EXPECT_EQ(row(24), c.row_24);
    EXPECT_EQ(cursor(), c.after);
  }
}

TEST_F(V1ServerScreenTest, ActivityLetterAtColumnSeventyEight) {
  screen.show_status("Awaiting Command");
  screen.show_activity('B');
  EXPECT_EQ(row(0), "Awaiting Command" + blanks(62) + "B ");
  EXPECT_EQ(cursor(), (CursorPosition{0, 79}));
}

TEST_F(V1ServerScreenTest, NoticeOfABlankSendsNothing) {
  show_notice(server.error_report(), " ");
  EXPECT_EQ(row(23), blanks(80));
  EXPECT_TRUE(port.sent().empty());
}

TEST_F(V1ServerScreenTest, ErrorReportRingsShowsAndSends) {
  report_error(server.error_report(), DIRECTORY_FULL_ERROR);
  EXPECT_EQ(pc.bell_count(), 1);
  EXPECT_EQ(row(23), "PC: Directory Full Error" + blanks(56));
  ASSERT_EQ(packets().size(), 1u);
  // 'E', sequence 0, the 24 characters of the text unquoted.
  EXPECT_EQ(packets()[0], fakes::packet('E', 0, "PC: Directory Full Error"));
}

TEST_F(V1ServerScreenTest, UnknownCodesReportTheUnknownError) {
  for (const int code : {0, 12, -1}) {
    SCOPED_TRACE(code);
    report_error(server.error_report(), code);
    EXPECT_EQ(row(23), "PC: Unknown error" + blanks(63));
  }
  EXPECT_EQ(pc.bell_count(), 3);
}

}  // namespace
}  // namespace crate
