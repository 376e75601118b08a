// The File Transfer Utility of the real crate3-com1, driven through its
// console on a pseudo-terminal, with m100 on the line.
#include <gtest/gtest.h>

#include "e2e/harness_posix.h"
#include "e2e/served_store.h"
#include "utility/visicalc_export.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view MENU_PROMPT = "Which is your choice? ";

// A spreadsheet: the 157-byte header, cell A1 holding the label TITLE, the end.
std::string budget_sheet() {
  std::string sheet(SHEET_HEADER_SIZE, '\0');
  sheet += std::string("\x01\x01\x09TITLE\xEE", 9);
  sheet += static_cast<char>(END_OF_SHEET);
  return sheet;
}

class UtilityEndToEnd : public ServedStore {
 protected:
  void m100_ok(const std::vector<std::string>& arguments) {
    const ProgramRun run = m100(store(), arguments);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  std::string m100_out(const std::vector<std::string>& arguments) { return m100(store(), arguments).out; }

  // Types keys, then waits for text on the screen written after them.
  void answer(std::string_view keys, std::string_view text) {
    server->clear_screen_record();
    server->type(keys);
    ASSERT_TRUE(server->wait_for_screen(text)) << "after typing '" << keys << "': " << server->screen();
  }

  TemporaryDirectory host;  // where the Model 100's files come from
};

TEST_F(UtilityEndToEnd, CopiesBothWaysAndGivesTheModel100ItsDirectoryBack) {
  write_file(host.path() / "budget.ca", budget_sheet());
  m100_ok({"save", (host.path() / "budget.ca").string(), "BUDGET.CA"});
  m100_ok({"cd", "WORK.SD"});  // the Model 100 works in a sub-directory
  write_file(store() / "report.txt", "A report\r\nfrom the PC\r\n");

  // A host file into the sub-directory: drive question, browser, directory, name.
  answer("+", MENU_PROMPT);
  answer("1", "What drive will we read from? (A/B...) : ");
  answer("\r", "B - REPORT   TXT");  // CTRL.MDM is A; the store's own files are not listed
  answer("B", "0 - Main Directory");
  answer("A", "Type the M100 file name: ");  // WORK.SD, the only sub-directory, is A
  answer("\r", MENU_PROMPT);

  // A stored spreadsheet out of the main directory as VisiCalc text.
  answer("2", "0 - Main Directory");
  answer("0", "A - BUDGET.CA");
  answer("A", "What drive will we write to? (A/B...) : ");
  answer("\r", "Type the DOS file name: ");
  answer("\r", MENU_PROMPT);
  EXPECT_EQ(read_file(store() / "BUDGET.VC"),
            ">A1:\"TITLE\r\n" + std::string(VC_CLOSING_COMMANDS) + std::string(45, '\0'));

  // Back to the server: the Model 100 finds its sub-directory selected.
  answer("3", "Awaiting Command");
  EXPECT_EQ(m100_out({"dir"}), "REPORT.DO\n");
  m100_ok({"load", "REPORT.DO", (host.path() / "report.do").string()});
  EXPECT_EQ(read_file(host.path() / "report.do"), "A report\r\nfrom the PC\r\n\x1a");

  // Choice 4 ends the program and gives the terminal back as it was.
  EXPECT_FALSE(server->console_is_cooked());
  answer("+", MENU_PROMPT);
  server->type("4");
  EXPECT_EQ(server->wait_exit(), 0);
  EXPECT_TRUE(server->console_is_cooked());
  EXPECT_FALSE(fs::exists(fs::symlink_status(store() / "COM1")));
}

TEST_F(UtilityEndToEnd, EscapeAtEveryQuestionGoesBackToTheMenu) {
  answer("+", MENU_PROMPT);
  answer("1", "What drive will we read from?");
  answer("\x1b", MENU_PROMPT);
  answer("2", "0 - Main Directory");
  answer("+", MENU_PROMPT);
  answer("3", "Awaiting Command");
  EXPECT_EQ(m100_out({"dir"}), "");
}

}  // namespace
}  // namespace crate::e2e
