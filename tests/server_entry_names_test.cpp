// The names of the entries that servers and writes of files make beside the
// files of a directory, the one list of what a copy out into a store
// directory keeps clear of, and the numbers read back from such names.
#include "platform/server_entry_names.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "store/store_file_names.h"

namespace crate {
namespace {

TEST(ServerEntryNamesTest, TheNamesAServerGivesItsEntries) {
  EXPECT_EQ(port_link_name(1), "COM1");
  EXPECT_EQ(owner_record_name(port_link_name(2)), ".COM2.owner");
  EXPECT_EQ(owner_record_temporary_name("COM1"), ".COM1.owner.tmp");
  EXPECT_EQ(link_temporary_name("COM1", 4321), "COM1.4321.tmp");
  EXPECT_EQ(temporary_file_name("FILE0A.DSK", 4321, 7), ".FILE0A.DSK.4321.7.tmp");
  EXPECT_EQ(temporary_file_writer(".FILE0A.DSK.4321.7.tmp"), 4321);
}

// A copy out into a store directory never takes the name of a file of the
// store or of its servers, nor of an entry that a server makes there (in
// any letter case); every other name is a host file like any.
TEST(ServerEntryNamesTest, TheEntriesOfAStoreDirectoryACopyOutKeepsClearOf) {
  struct Case {
    std::string_view name;
    bool server_entry;  // is_server_entry
    bool store_entry;   // is_store_directory_entry
  };
  const Case cases[] = {
      {"COM1", true, true},
      {"com2", true, true},
      {"Com1", true, true},
      {".COM1.owner", true, true},
      {".com2.OWNER", true, true},
      {".COM1.owner.tmp", true, true},
      {"COM2.4321.tmp", true, true},
      {".FILE0A.DSK.4321.1.tmp", true, true},
      {".diry0.dsk.4321.12.tmp", true, true},
      {".NOTES.TXT.4321.1.tmp", true, true},
      {"DIRY0.DSK", false, true},
      {"file0a.dsk", false, true},
      {"CTRL.MDM", false, true},
      {"ibmpc.d", false, true},
      {"COM3", false, false},
      {"COM", false, false},
      {"COM1.TXT", false, false},
      {"COM10", false, false},
      {".COM1.owner~", false, false},
      {".COM3.owner", false, false},
      {"COM1.tmp", false, false},    // no process number
      {"COM1.0.tmp", false, false},  // none is 0
      {".COM1.owner.tmp.tmp", false, false},
      {".LONGNAMED.DSK.4321.1.tmp", false, false},  // a target that fits no 8.3 name
      {".FILE0A.DSK.4321.1.TMP", false, false},
      {"notes.txt", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(is_server_entry(c.name), c.server_entry);
    EXPECT_EQ(is_store_directory_entry(c.name), c.store_entry);
  }
}

TEST(ServerEntryNamesTest, OnlyTheFormWrittenGivesANumber) {
  struct Case {
    std::string_view text;
    std::optional<long long> decimal;  // at most UINT_MAX
    std::optional<pid_t> pid;
  };
  const Case cases[] = {
      {"7", 7, 7},
      {"2147483647", INT_MAX, INT_MAX},
      {"2147483648", 2147483648LL, std::nullopt},  // past an int: no process number
      {"4294967295", UINT_MAX, std::nullopt},
      {"4294967296", std::nullopt, std::nullopt},
      {"99999999999", std::nullopt, std::nullopt},  // more digits than an int or unsigned has
      {"0", 0, std::nullopt},
      {"07", std::nullopt, std::nullopt},
      {"00", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-7", std::nullopt, std::nullopt},
      {"+7", std::nullopt, std::nullopt},
      {" 7", std::nullopt, std::nullopt},
      {"7\n", std::nullopt, std::nullopt},
      {"1a", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decimal_number(c.text, UINT_MAX), c.decimal);
    EXPECT_EQ(process_number(c.text), c.pid);
  }
  EXPECT_EQ(decimal_number("8", 7), std::nullopt) << "past the largest asked for";
}

}  // namespace
}  // namespace crate
