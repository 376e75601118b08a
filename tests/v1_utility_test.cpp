// The V1.0 File Transfer Utility: the shared dialogue with the V1.0 profile,
// on the V1.0 utility screen over the terminal driver, read back from the
// emulated PC screen. Keys come through the driver's key map as loaded from
// the delivered IBMPC.D.
#include "v1/v1_utility_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/pc_key.h"
#include "v1/pc_keyboard_console.h"
#include "v1/pc_text_screen.h"
#include "utility/dialogue.h"
#include "utility/dos_to_store.h"
#include "utility/store_picker.h"
#include "utility/store_to_dos.h"
#include "utility/transfer_utility.h"
#include "fakes/store_images.h"
#include "utility_test_support.h"
#include "v1/ibmpc_definition.h"
#include "v1/terminal_driver.h"

namespace crate {
namespace {

using fakes::dos_entry;
using utility_test::byte_vector;
using utility_test::Bytes;
using utility_test::text_of;

constexpr PcKey CURSOR_LEFT{0, scan::LEFT};  // reads as TERM_LEFT (133)
constexpr PcKey F1{0, scan::F1};             // reads as 138
constexpr PcKey HOME{0, scan::HOME};         // reads as 129

class V1UtilityTest : public ::testing::Test {
 protected:
  V1UtilityTest() {
    const TerminalDefinition definition = ibmpc_definition();
    files.put("IBMPC.D", Bytes(definition.bytes.begin(), definition.bytes.end()));
    EXPECT_EQ(driver.term_load("IBMPC.D"), 0);
    store.select_main_directory();
  }
  ~V1UtilityTest() override {
    EXPECT_EQ(console.reads_past_end, 0) << "the dialogue read past its keys";
    EXPECT_EQ(console.keys_left(), 0u);
    EXPECT_EQ(files.open_handles(), 0);
    EXPECT_EQ(files.bad_closes, 0) << "a file was closed that was not open";
  }

  void put_directory(char letter, const std::vector<std::string_view>& names) {
    files.put(std::string("DIRY") + letter + ".DSK", fakes::directory_image(names));
  }
  void put_data_file(const std::string& name, std::uint16_t length, const Bytes& data) {
    files.put(name, fakes::data_image(length, utility_test::text_of(data)));
  }
  std::string file(const std::string& name) const { return files.contains(name) ? files.text(name) : "(none)"; }
  std::string row(int r) const { return pc.row_text(r); }
  // Every row of the screen, one after the other.
  std::string screen_text() const {
    std::string text;
    for (int r = 0; r < PC_SCREEN_ROWS; ++r) text += pc.row_text(r) + "|";
    return text;
  }
  bool on_screen(std::string_view text) const { return screen_text().find(text) != std::string::npos; }
  // The row holding text, -1 when none does.
  int row_of(std::string_view text) const {
    for (int r = 0; r < PC_SCREEN_ROWS; ++r) {
      if (pc.row_text(r).find(text) != std::string::npos) return r;
    }
    return -1;
  }
  std::string error_row(std::string_view message) const {
    std::string text = "ERROR - " + std::string(message) + ",  press any key for menu.";
    return text + std::string(80 - text.size(), ' ');
  }

  fakes::FakeFiles files;
  CurrentRequest request;
  fakes::FakeStoreLock lock;
  Store store{files, lock, request};
  FileBuffer buffer{24576};
  PcTextScreen pc;
  fakes::FakeConsole console;
  utility_test::GuardedConsole guarded{console};  // a dialogue that reads on for ever ends the test
  ConsoleKeyboard keyboard{guarded};
  TerminalDriver driver{pc, keyboard, files};
  V1UtilityScreen screen{driver, keyboard};
  fakes::FakeDrives drives;
  fakes::RecordingScreen server_screen;
  UtilityContext context{V1_UTILITY, screen, buffer, store, files, drives, server_screen};
};

TEST_F(V1UtilityTest, MenuTextsAndPlusRingsTheBell) {
  console.type("+4");
  EXPECT_EQ(run_transfer_utility(context), UtilityOutcome::EXIT_FROM_CRATE);
  EXPECT_EQ(row(1).substr(0, 29), "        File Transfer Utility");
  EXPECT_EQ(row(3).substr(0, 41), "1 - Transfer an IBM file to a CRATE file ");
  EXPECT_EQ(row(5).substr(0, 41), "2 - Transfer a CRATE file to an IBM file ");
  EXPECT_EQ(row(7).substr(0, 20), "3 - Return to CRATE ");
  EXPECT_EQ(row(9).substr(0, 20), "4 - Exit from CRATE ");
  EXPECT_EQ(row(12).substr(0, 23), "Which is your choice?  ");
  EXPECT_EQ(pc.bell_count(), 1);
}

// The driver folds a key's character to seven bits. A character from
// outside ASCII reaches it as the console gives one (0, then scan code 0), a
// key that fits no choice, so "\xc3\xb4" (o with circumflex) never ends the
// program as 'C' and '4'; a lone byte from 128 up is folded: 0xB3 is '3'.
TEST_F(V1UtilityTest, KeysFromOutsideAsciiAreFoldedOnlyAsLoneBytes) {
  console.press(UNKNOWN_KEY);
  console.type_bytes({0xB3});
  EXPECT_EQ(run_transfer_utility(context), UtilityOutcome::RETURN_TO_CRATE);
  EXPECT_EQ(pc.bell_count(), 1);
}

// The driver's keyboard tells the end of the console's input to the menu,
// which goes back to the server instead of ringing for ever.
TEST_F(V1UtilityTest, EndOfConsoleInputReturnsToCrate) {
  console.input_ends = true;
  console.type("1");
  EXPECT_EQ(run_transfer_utility(context), UtilityOutcome::RETURN_TO_CRATE);
  EXPECT_EQ(server_screen.banners, 1);
  EXPECT_EQ(console.reads_past_end, 2);  // the drive question's ESC, the menu's
  console.reads_past_end = 0;
}

TEST_F(V1UtilityTest, CursorLeftErasesLikeBackspace) {
  console.press(CURSOR_LEFT);  // nothing to erase: bell
  console.type("ab");
  console.press(CURSOR_LEFT);
  console.type(
      "c\x7f"
      "d\r");
  NameEntry typed;
  EXPECT_EQ(enter_name(context, "\n\rName: ", typed), 0);
  EXPECT_EQ(typed.view(), "AD");
  EXPECT_EQ(row(1), "Name: ad" + std::string(72, ' '));
  EXPECT_EQ(pc.cursor(0), (CursorPosition{1, 8}));
  EXPECT_EQ(pc.bell_count(), 1);
}

TEST_F(V1UtilityTest, PlusIsACharacterOtherMappedKeysRing) {
  console.type("x+");
  console.press(F1);
  console.press(HOME);
  console.type("\r");
  NameEntry typed;
  EXPECT_EQ(enter_name(context, "", typed), 0);
  EXPECT_EQ(typed.view(), "X+");
  EXPECT_EQ(pc.bell_count(), 2);

  console.type("ab\x1b");
  EXPECT_EQ(enter_name(context, "", typed), -1);
}

TEST_F(V1UtilityTest, DirectoryPickerListsSubDirectoriesOnlyKilledOnesIncluded) {
  put_directory('0', {"NOTES.DO", " ORK.SD", "PLAY.SD"});
  console.type("+cA");  // '+' and a letter past the list ring; A is the killed WORK.SD
  StoreName name{};
  EXPECT_EQ(choose_store_directory(context, name), 0);
  EXPECT_TRUE(on_screen("A -  ORK.SD            B - PLAY.SD")) << screen_text();
  EXPECT_FALSE(on_screen("NOTES"));
  EXPECT_EQ(pc.bell_count(), 2);
  // Slot 1: letter B; its directory file is made again, empty.
  EXPECT_EQ(store.directory_letter(), 'B');
  EXPECT_EQ(file("DIRYB.DSK").size(), 2u + 19 * 11);
}

TEST_F(V1UtilityTest, IbmFileIntoTheStoreAsksAgainForAnEmptyName) {
  drives.drives[0] = {dos_entry("REPORT", "TXT")};
  files.files["REPORT.TXT"] = byte_vector("A report");
  put_directory('0', {"WORK.SD"});
  console.type("+\ra0\rmemo\r");  // '+' rings at the drive question
  transfer_dos_to_store(context);
  EXPECT_EQ(file("DIRY0.DSK").substr(2 + 11, 11), "MEMO.DO  \r\n");
  EXPECT_EQ(file("FILE0B.DSK"), std::string("\x09\0", 2) + "A report\x1a");
  EXPECT_EQ(pc.bell_count(), 2);  // the '+' and the empty name
  // The prompt is written again after the refused name, from two rows on.
  const int first = row_of("Type the M100 file name: ");
  ASSERT_GE(first, 0) << screen_text();
  EXPECT_EQ(row(first - 1).substr(0, 30), "We are creating an M100 file. ");
  EXPECT_EQ(row(first + 2).substr(0, 29), "We are creating an M100 file.");
  EXPECT_EQ(row(first + 3).substr(0, 29), "Type the M100 file name: memo");
  EXPECT_FALSE(on_screen("FILE  - "));
  EXPECT_FALSE(on_screen("ENTER"));
}

class V1StoreToIbmTest : public V1UtilityTest {
 protected:
  V1StoreToIbmTest() {
    put_directory('0', {"A.CA", " OTES.DO", "B.BA", "NOTES.DO"});
    put_data_file("FILE0D.DSK", 6, byte_vector("notes\x1a"));
  }
};

TEST_F(V1StoreToIbmTest, DocumentsOnlyAndTheNameAsTyped) {
  console.type("0b\rout.txt\r");
  transfer_store_to_dos(context);
  EXPECT_TRUE(on_screen("A -  OTES.DO           B - NOTES.DO ")) << screen_text();
  EXPECT_FALSE(on_screen("A.CA"));
  EXPECT_FALSE(on_screen("DIRECTORY - "));
  EXPECT_TRUE(on_screen("Lets transfer to an IBM file."));
  EXPECT_TRUE(on_screen("Type the IBM file name: out.txt"));
  EXPECT_EQ(file("OUT.TXT"), "notes\x1a");
}

TEST_F(V1StoreToIbmTest, Failures) {
  struct Case {
    const char* keys;
    const char* message;
  };
  const Case cases[] = {
      {"0a", "cant open file for read"},                 // the killed entry: its data file is gone
      {"0b\r\r", "cant open file for write"},            // an empty name is used as it is
      {"0b\rfile0d.dsk\r", "cant open file for write"},  // a store file: the default drive is the store's
      {"0b\rDIRY0.DSK\r", "cant open file for write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    console.type(c.keys);
    console.type("k");  // the key of the error prompt
    transfer_store_to_dos(context);
    EXPECT_EQ(row(23), error_row(c.message));
  }
  EXPECT_EQ(file("FILE0D.DSK"), std::string("\x06\0notes\x1a", 8));
}

// A file stored by V3.0 that is longer than V1.0's buffer is not read at
// all, and the buffer holds nothing afterwards.
TEST_F(V1StoreToIbmTest, AFileLongerThanTheBufferCannotBeRead) {
  put_data_file("FILE0D.DSK", 29500, Bytes(29500, 'x'));
  buffer.count = 7;
  console.type("0bk");
  transfer_store_to_dos(context);
  EXPECT_EQ(row(23), error_row("cant read file data"));
  EXPECT_EQ(buffer.count, 0);
  EXPECT_EQ(buffer.data[0], 0);
}

}  // namespace
}  // namespace crate
