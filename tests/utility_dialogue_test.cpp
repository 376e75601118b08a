#include "utility/dialogue.h"

#include <gtest/gtest.h>

#include "utility_test_support.h"

namespace crate {
namespace {

using utility_test::UtilityFixture;

class UtilityDialogueTest : public UtilityFixture {
 protected:
  // Types keys into the line entry; gives its result and leaves the text.
  int enter(std::string_view keys) {
    type(keys);
    return enter_name(context, "PROMPT: ", text);
  }
  std::string typed_output() const { return output().substr(std::string_view("PROMPT: ").size()); }

  NameEntry text;
};

TEST_F(UtilityDialogueTest, DriveQuestion) {
  struct Case {
    std::string_view keys;
    int drive;
    std::string_view output;
  };
  const Case cases[] = {
      {"\r", 0, ""},  {" ", 0, ""},     {"b", 2, "B"}, {"A", 1, "A"},
      {"P", 16, "P"}, {"\x1b", -1, ""}, {"+", -1, ""}, {"q1\x01:a", 1, "\a\a\a\aA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
    console.output.clear();
    type(c.keys);
    EXPECT_EQ(prompt_drive(context), c.drive);
    EXPECT_EQ(output(), c.output);
  }
}

TEST_F(UtilityDialogueTest, NameEntryStoresUpperCaseAndEchoesAsTyped) {
  EXPECT_EQ(enter("ab.Do\r"), 0);
  EXPECT_EQ(text.view(), "AB.DO");
  EXPECT_EQ(output(), "PROMPT: ab.Do");
}

TEST_F(UtilityDialogueTest, NameEntryEmptyAndBackKeys) {
  EXPECT_EQ(enter("\r"), 0);
  EXPECT_EQ(text.view(), "");
  EXPECT_EQ(enter("abc\x1b"), -1);
  EXPECT_EQ(enter("abc+"), -1);
}

TEST_F(UtilityDialogueTest, NameEntryErasing) {
  EXPECT_EQ(enter("\b"
                  "ab\b"
                  "c\x7f"
                  "d\r"),
            0);
  EXPECT_EQ(text.view(), "AD");
  EXPECT_EQ(typed_output(),
            "\a"               // Backspace on an empty entry
            "ab\x1b[D \x1b[D"  // b erased
            "c\x1b[D \x1b[D"   // c erased by DEL
            "d");
}

TEST_F(UtilityDialogueTest, NameEntryRingsForKeysThatAreNotPrintable) {
  console.type("a\x01");
  console.press(PcKey{0, scan::LEFT});  // 0 and then the scan code 75, a 'K'
  console.type("\x80\r");
  EXPECT_EQ(enter_name(context, "", text), 0);
  EXPECT_EQ(text.view(), "A");
  EXPECT_EQ(output(), "a\a\a\a");
}

TEST_F(UtilityDialogueTest, NameEntryKeepsTwentyNineCharacters) {
  const std::string keys = "abcdefghijklmnopqrstuvwxyz012";  // 29 keys
  EXPECT_EQ(enter(keys + "\r"), 0);
  EXPECT_EQ(text.view(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012");
  // The 29th key fills the field and the cursor stays on it.
  EXPECT_EQ(typed_output(), keys + "\x1b[D");

  console.output.clear();
  EXPECT_EQ(enter(keys + "XY\r"), 0);  // the 30th and 31st replace the 29th
  EXPECT_EQ(text.view(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01Y");
  EXPECT_EQ(typed_output(), keys + "\x1b[DX\x1b[DY\x1b[D");
}

TEST_F(UtilityDialogueTest, NameEntryErasingAFullField) {
  const std::string keys = "abcdefghijklmnopqrstuvwxyz012";
  EXPECT_EQ(enter(keys + "\b\bZ\r"), 0);
  EXPECT_EQ(text.view(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0Z");
  // The cursor stands on the 29th character: it is blanked where it stands.
  EXPECT_EQ(typed_output(), keys + "\x1b[D" + " \x1b[D" + "\x1b[D \x1b[D" + "Z");
}

TEST_F(UtilityDialogueTest, ErrorPromptOnRow23WaitsForAKey) {
  type("x");
  EXPECT_EQ(show_utility_error(context, "cant open file"), 'x');
  EXPECT_EQ(output(), "\x1b[23;0H\aERROR - cant open file,  press any key for menu.\a");
  EXPECT_EQ(console.keys_left(), 0u);
}

TEST_F(UtilityDialogueTest, AnExtendedKeyIsOneKeyThatFitsNoQuestion) {
  console.press(PcKey{0, scan::F1});
  EXPECT_EQ(screen.read_key(), 0);
  EXPECT_EQ(console.keys_left(), 0u);
}

}  // namespace
}  // namespace crate
