// What tells the V3.0 File Transfer Utility from the V1.0 one: texts, keys,
// limits and a few switches. The dialogue is written once and reads
// everything that differs from here.
#pragma once

#include <cstdint>
#include <string_view>

namespace crate {

// The most bytes, the final 26 included, that a DOS file brings into the store.
inline constexpr std::uint16_t DOS_FILE_LIMIT = 29401;
inline constexpr std::uint16_t V1_DOS_FILE_LIMIT = 24477;

struct UtilityProfile {
  // Keys that take the user back to the menu at every question.
  std::string_view back_keys;
  // Keys that erase the last typed character in the line entry.
  std::string_view erase_keys;
  // DOS_FILE_LIMIT of the edition.
  std::uint16_t dos_file_limit;
  // Offered names (Enter takes them), the "FILE  - " and "DIRECTORY - "
  // lines and the spreadsheet conversion; V1.0 has none of them.
  bool offers_names;
  // Spreadsheet files (".CA") are offered for copying out besides ".DO".
  bool lists_spreadsheets;
  // The store listings skip free entries and show the entries that cannot
  // be chosen unlettered; V1.0 shows only the ones that can be chosen.
  bool shows_plain_entries;

  std::string_view menu_choice_1;
  std::string_view menu_choice_2;
  std::string_view select_dos_file;  // "We need to select a DOS file."
  std::string_view browser_header;
  std::string_view m100_name_intro;  // before the M100 name prompt
  std::string_view file_picker_header;
  std::string_view transfer_to_dos;  // "Lets transfer to a DOS file."
  std::string_view dos_name_intro;   // before the DOS name prompt
  std::string_view dos_name_prompt;
  std::string_view cant_open_for_read;
  std::string_view cant_open_for_write;
};

inline constexpr UtilityProfile V3_UTILITY{
    .back_keys = "\x1b+",
    .erase_keys = "\b\x7f",
    .dos_file_limit = DOS_FILE_LIMIT,
    .offers_names = true,
    .lists_spreadsheets = true,
    .shows_plain_entries = true,
    .menu_choice_1 = "1 - Transfer a DOS file to a CRATE file\n\n\r",
    .menu_choice_2 = "2 - Transfer a CRATE file to a DOS file\n\n\r",
    .select_dos_file = "\n\n\rWe need to select a DOS file.",
    .browser_header = "\n\r     Select a DOS file to transfer\n\r        to the CRATE directory.\n\r",
    .m100_name_intro = "\n\n\rWe are creating a M100 file.",
    .file_picker_header = "\n\r     Select a CRATE file to transfer\n\r              to the DOS.\n\n\r",
    .transfer_to_dos = "\n\rLets transfer to a DOS file.",
    .dos_name_intro = "\n\n\rWe are creating a DOS file.",
    .dos_name_prompt = "\n\rType the DOS file name: ",
    .cant_open_for_read = "Can't open file for read",
    .cant_open_for_write = "Can't open file for write",
};

// 133 is what the V1.0 key map gives for the Cursor-left key.
inline constexpr UtilityProfile V1_UTILITY{
    .back_keys = "\x1b",
    .erase_keys = "\b\x7f\x85",
    .dos_file_limit = V1_DOS_FILE_LIMIT,
    .offers_names = false,
    .lists_spreadsheets = false,
    .shows_plain_entries = false,
    .menu_choice_1 = "1 - Transfer an IBM file to a CRATE file\n\n\r",
    .menu_choice_2 = "2 - Transfer a CRATE file to an IBM file\n\n\r",
    .select_dos_file = "\n\n\rWe need to select an IBM file.",
    .browser_header = "\n\r     Select an IBM file to transfer\n\r        to the CRATE directory.\n\r",
    .m100_name_intro = "\n\n\rWe are creating an M100 file.",
    .file_picker_header = "\n\r     Select a CRATE file to transfer\n\r              to the IBM.\n\n\r",
    .transfer_to_dos = "\n\rLets transfer to an IBM file.",
    .dos_name_intro = "\n\n\rWe are creating an IBM file.",
    .dos_name_prompt = "\n\rType the IBM file name: ",
    .cant_open_for_read = "cant open file for read",
    .cant_open_for_write = "cant open file for write",
};

}  // namespace crate
