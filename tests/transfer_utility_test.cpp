#include "utility/transfer_utility.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "fakes/fake_console.h"
#include "fakes/fake_drives.h"
#include "fakes/recording_server.h"
#include "utility_test_support.h"

namespace crate {
namespace {

using utility_test::crlf;
using utility_test::UtilityFixture;

const std::string MENU = "\x1b[H\x1b[J" + crlf(
                                              "\n        File Transfer Utility\n\n\r"
                                              "1 - Transfer a DOS file to a CRATE file\n\n\r"
                                              "2 - Transfer a CRATE file to a DOS file\n\n\r"
                                              "3 - Return to CRATE\n\n\r"
                                              "4 - Exit from CRATE\n\n\n\r"
                                              "Which is your choice? ");

class UtilityMenuTest : public UtilityFixture {
 protected:
  UtilityOutcome run(std::string_view keys) {
    type(keys);
    const UtilityOutcome outcome = run_transfer_utility(context);
    EXPECT_EQ(console.keys_left(), 0u);
    return outcome;
  }
  std::string templates() const {
    return std::string(store.directory_file_name.data()) + " " + store.data_file_name.data();
  }
};

TEST_F(UtilityMenuTest, ChoiceFourEndsWithoutEchoOrClearing) {
  EXPECT_EQ(run("4"), UtilityOutcome::EXIT_FROM_CRATE);
  EXPECT_EQ(output(), MENU);
  EXPECT_EQ(server_screen.banners, 0);
}

TEST_F(UtilityMenuTest, AnyOtherKeyRingsAndDrawsTheMenuAgain) {
  EXPECT_EQ(run("x\x1b+4"), UtilityOutcome::EXIT_FROM_CRATE);
  EXPECT_EQ(output(), MENU + "\a" + MENU + "\a" + MENU + "\a" + MENU);
}

TEST_F(UtilityMenuTest, ChoicesOneAndTwoEchoAndComeBackToTheMenu) {
  put_directory('0', {});
  EXPECT_EQ(run("1\x1b"
                "2\x1b"
                "4"),
            UtilityOutcome::EXIT_FROM_CRATE);
  EXPECT_EQ(output(), MENU + "1" + crlf(V3_UTILITY.select_dos_file) +
                          crlf("\n\rLets read the file directory.\n\rWhat drive will we read from? (A/B...) : ") +
                          MENU + "2" + "\x1b[H\x1b[J" +
                          crlf("\n\r     Select the CRATE directory that\n\r     contains the M100 file to transfer."
                               "\n\n\r0 - Main Directory\n\r\n\n\rWhich is your choice? ") +
                          MENU);
}

// The Model 100 had sub-directory C selected; the utility picks the main
// directory and a sub-directory of its own, and choice 3 puts C back.
TEST_F(UtilityMenuTest, ChoiceThreeRestoresTheServersDirectory) {
  put_directory('0', {"A.SD", "B.SD", "C.SD"});
  store.set_directory_letter(2);
  store.current_slot = 4;  // whatever slot the last request left
  store.set_slot_letter();
  EXPECT_EQ(run("20\x1b"
                "2a\x1b"
                "3"),
            UtilityOutcome::RETURN_TO_CRATE);
  EXPECT_EQ(templates(), "DIRYC.DSK FILECE.DSK");
  EXPECT_EQ(server_screen.banners, 1);
  EXPECT_TRUE(output().ends_with(MENU));  // the banner is the server's to draw
}

// The server had C.SD selected by its name; the utility's own choices
// come and go, and what comes back is C.SD as the server's changes check it:
// by the name in its slot of the main directory.
TEST_F(UtilityMenuTest, ChoiceThreeRestoresTheServersSubDirectoryByItsName) {
  put_directory('0', {"A.SD", "B.SD", "C.SD"});
  store.select_main_directory();
  ASSERT_EQ(store.read_directory(), 0);
  store.enter_subdirectory(2);
  EXPECT_EQ(run("2a\x1b"
                "3"),
            UtilityOutcome::RETURN_TO_CRATE);
  EXPECT_EQ(store.directory_letter(), 'C');
  EXPECT_EQ(store.read_directory_to_change(), 0);
  put_directory('0', {"A.SD", "B.SD", "X.SD"});  // another program made its slot another's
  EXPECT_EQ(store.read_directory_to_change(), -1);
  EXPECT_EQ(store.directory_letter(), '0');
}

// Console input that ends (a pipe, a closed terminal) wherever the dialogue
// is: it backs out on the ESC that the console then gives, and the menu goes
// back to the server as choice 3 does instead of asking again for ever.
TEST_F(UtilityMenuTest, EndOfConsoleInputReturnsToCrate) {
  put_directory('0', {"A.SD"});
  put_directory('A', {"NOTE.DO"});
  const struct {
    const char* name;
    std::string_view keys;
    int reads_past_end;
  } cases[] = {
      {"at the menu", "", 1},
      {"after an unknown key", "x", 1},
      {"at the drive question", "1", 2},
      {"at the directory picker", "2", 2},
      {"in a sub-directory's file picker", "2a", 2},
  };
  console.input_ends = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.select_main_directory();
    console.reads_past_end = 0;
    server_screen.banners = 0;
    EXPECT_EQ(run(c.keys), UtilityOutcome::RETURN_TO_CRATE);
    EXPECT_EQ(templates(), "DIRY0.DSK FILE0?.DSK");
    EXPECT_EQ(server_screen.banners, 1);
    EXPECT_EQ(console.reads_past_end, c.reads_past_end) << "no read after the end";
  }
}

// The same menu with the V1.0 profile: its texts, and '+' is no back key.
TEST_F(UtilityMenuTest, TheV1ProfileTextsAndKeys) {
  UtilityContext v1{V1_UTILITY, screen, buffer, store, files, drives, server_screen};
  type(
      "1+\x1b"
      "4");
  EXPECT_EQ(run_transfer_utility(v1), UtilityOutcome::EXIT_FROM_CRATE);
  EXPECT_TRUE(shown(crlf("1 - Transfer an IBM file to a CRATE file\n\n\r2 - Transfer a CRATE file to an IBM file")));
  EXPECT_TRUE(
      shown(crlf("We need to select an IBM file.\n\rLets read the file directory.\n\r"
                 "What drive will we read from? (A/B...) : \a")));
}

// What the command loop calls: the server's records and banner, the console.
TEST(UtilityServerTest, RunsOverTheServersRecords) {
  fakes::RecordingServer rig;
  fakes::FakeConsole console;
  fakes::FakeDrives drives;
  rig.server.store.select_main_directory();
  rig.server.store.set_directory_letter(1);
  console.type(
      "20\x1b"
      "3");
  EXPECT_FALSE(run_transfer_utility(rig.server, console, drives));
  EXPECT_EQ(rig.server.store.directory_letter(), 'B');
  EXPECT_EQ(rig.server.store.data_file_name[DIRECTORY_LETTER_INDEX], 'B');
  EXPECT_EQ(rig.screen.banners, 1);
  EXPECT_NE(console.output.find("File Transfer Utility"), std::string::npos);

  console.type("4");
  EXPECT_TRUE(run_transfer_utility(rig.server, console, drives));
  EXPECT_EQ(console.keys_left(), 0u);
  EXPECT_EQ(console.reads_past_end, 0);
}

// The texts each edition puts on the screen, written out here byte for byte
// (not from the profiles they pin), as the console gets them: a CR in front
// of every LF.
TEST(UtilityProfileTest, EachEditionShowsItsOwnTexts) {
  const struct {
    const char* name;
    std::string_view UtilityProfile::*text;
    std::string_view v3;
    std::string_view v1;
  } cases[] = {
      {"menu choice 1", &UtilityProfile::menu_choice_1, "1 - Transfer a DOS file to a CRATE file\r\n\r\n\r",
       "1 - Transfer an IBM file to a CRATE file\r\n\r\n\r"},
      {"menu choice 2", &UtilityProfile::menu_choice_2, "2 - Transfer a CRATE file to a DOS file\r\n\r\n\r",
       "2 - Transfer a CRATE file to an IBM file\r\n\r\n\r"},
      {"select a DOS file", &UtilityProfile::select_dos_file, "\r\n\r\n\rWe need to select a DOS file.",
       "\r\n\r\n\rWe need to select an IBM file."},
      {"browser header", &UtilityProfile::browser_header,
       "\r\n\r     Select a DOS file to transfer\r\n\r        to the CRATE directory.\r\n\r",
       "\r\n\r     Select an IBM file to transfer\r\n\r        to the CRATE directory.\r\n\r"},
      {"M100 name intro", &UtilityProfile::m100_name_intro, "\r\n\r\n\rWe are creating a M100 file.",
       "\r\n\r\n\rWe are creating an M100 file."},
      {"file picker header", &UtilityProfile::file_picker_header,
       "\r\n\r     Select a CRATE file to transfer\r\n\r              to the DOS.\r\n\r\n\r",
       "\r\n\r     Select a CRATE file to transfer\r\n\r              to the IBM.\r\n\r\n\r"},
      {"transfer to DOS", &UtilityProfile::transfer_to_dos, "\r\n\rLets transfer to a DOS file.",
       "\r\n\rLets transfer to an IBM file."},
      {"DOS name intro", &UtilityProfile::dos_name_intro, "\r\n\r\n\rWe are creating a DOS file.",
       "\r\n\r\n\rWe are creating an IBM file."},
      {"DOS name prompt", &UtilityProfile::dos_name_prompt,
       "\r\n\rType the DOS file name: ", "\r\n\rType the IBM file name: "},
      {"cant open for read", &UtilityProfile::cant_open_for_read, "Can't open file for read",
       "cant open file for read"},
      {"cant open for write", &UtilityProfile::cant_open_for_write, "Can't open file for write",
       "cant open file for write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [profile, expected] : {std::pair{&V3_UTILITY, c.v3}, std::pair{&V1_UTILITY, c.v1}}) {
      fakes::FakeConsole console;
      AnsiUtilityScreen screen(console);
      screen.put_text(profile->*c.text);
      EXPECT_EQ(console.output, expected) << (profile == &V3_UTILITY ? "V3.0" : "V1.0");
    }
  }
}

}  // namespace
}  // namespace crate
