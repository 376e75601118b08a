/*
 * Shows the loaded store directory as a lettered list and turns a key into a slot. One listing
 * loop serves both pickers; they differ in the test that decides which entries get a letter. The
 * loop records the slot behind each letter in a table, and the key reader returns an index into
 * it. The directory picker loads what it lists, while the file picker works on whatever directory
 * is loaded, so a directory must be chosen first.
 */
#include "utility/store_picker.h"

#include <algorithm>
#include <string_view>

#include "utility/dialogue.h"

namespace crate {

namespace {

constexpr std::string_view COLUMN_GAP = "          ";
constexpr std::string_view CHOICE_PROMPT = "\n\n\rWhich is your choice? ";

bool holds_marker(const DirectoryEntry& entry, std::string_view marker) {
  const std::string_view name(entry.data(), NAME_SIZE);
  const std::size_t found = name.find(marker);
  return found != std::string_view::npos && found + marker.size() <= NAME_SIZE;
}

// column counts the entries written, not screen columns: an even one is followed by the gap, an
// odd one by a new line. It must go up once per entry or the pairs break.
void end_entry(UtilityContext& context, int& column) {
  context.screen.put_text(column % 2 == 0 ? COLUMN_GAP : "\n\r");
  ++column;
}

std::string_view entry_name(const UtilityContext& context, int slot) {
  return {context.store.directory.entries[slot].data(), NAME_SIZE};
}

template <typename Test>
int list_entries(UtilityContext& context, ChoiceTable& table, Test passes) {
  const bool plain = context.profile.shows_plain_entries;
  int choices = 0;
  int column = 0;
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    // Skipped entries leave column alone, so the two-column layout closes up around them.
    if (plain && context.store.directory.is_blank(slot)) continue;
    if (passes(context.store.directory.entries[slot])) {
      show_choice_entry(context, choices, column, slot);
      // Letters are consecutive but slots need not be: if slots 2 and 5 pass, 'A' maps to 2 and
      // 'B' to 5. The entry is shown before choices goes up, so its letter matches its table
      // index.
      table[choices++] = static_cast<std::int16_t>(slot);
    } else if (plain) {
      show_plain_entry(context, column, slot);
    }
  }
  return choices;
}

// Reads keys until a back key (-1) or the letter of one of the choices
// lettered entries (its index); other keys ring the bell. The '0' of the
// directory picker is given as choices.
int read_choice(UtilityContext& context, int choices, bool main_allowed) {
  for (;;) {
    const std::uint8_t key = upper_case(context.screen.read_key());
    if (is_back_key(context.profile, key)) return -1;
    if (main_allowed && key == '0') {
      context.screen.put_char(key);
      // Lettered entries use 0 to choices - 1, so choices itself can't clash with one. With no
      // sub-directories it is 0 and still means the main directory.
      return choices;
    }
    // With no choices this range is empty, and every key that gets here rings the bell.
    if (key >= 'A' && key < 'A' + choices) {
      context.screen.put_char(key);
      return key - 'A';
    }
    ring_bell(context);
  }
}

int get_directory_failed(UtilityContext& context) {
  show_utility_error(context, "cant get directory");
  return -1;
}

}  // namespace

bool is_subdirectory_entry(const DirectoryEntry& entry) { return holds_marker(entry, ".SD"); }

bool is_transferable_entry(const UtilityProfile& profile, const DirectoryEntry& entry) {
  // ".DO" entries pass under any profile; ".CA" entries need lists_spreadsheets.
  return holds_marker(entry, ".DO") || (profile.lists_spreadsheets && holds_marker(entry, ".CA"));
}

void show_choice_entry(UtilityContext& context, int choice, int& column, int slot) {
  context.screen.put_char(static_cast<std::uint8_t>('A' + choice));
  context.screen.put_text(" - ");
  context.screen.put_text(entry_name(context, slot));
  end_entry(context, column);
}

void show_plain_entry(UtilityContext& context, int& column, int slot) {
  context.screen.put_text("    ");
  context.screen.put_text(entry_name(context, slot));
  end_entry(context, column);
}

int list_subdirectories(UtilityContext& context, ChoiceTable& table) {
  context.store.select_main_directory();
  return list_entries(context, table, is_subdirectory_entry);
}

int list_transferable_files(UtilityContext& context, ChoiceTable& table) {
  return list_entries(context, table,
                      [&](const DirectoryEntry& entry) { return is_transferable_entry(context.profile, entry); });
}

int choose_store_directory(UtilityContext& context, StoreName& name) {
  Store& store = context.store;
  context.screen.put_text("\n\n\r0 - Main Directory\n\r");
  // The main directory is selected and read before listing, since the slots in table refer to the
  // entries loaded here.
  store.select_main_directory();
  if (store.read_directory() != 0) return get_directory_failed(context);
  ChoiceTable table{};
  const int choices = list_subdirectories(context, table);
  context.screen.put_text(CHOICE_PROMPT);
  const int choice = read_choice(context, choices, true);
  if (choice < 0) return -1;
  // The main directory is already current and loaded, so nothing more is read.
  if (choice == choices) {
    name = MAIN_DIRECTORY_NAME;
    return 0;
  }
  const int slot = table[choice];
  // The name is copied out before the sub-directory is read, while slot still refers to the main
  // directory's entries.
  std::copy_n(store.directory.entries[slot].begin(), NAME_SIZE, name.begin());
  name[NAME_SIZE] = '\0';
  store.enter_subdirectory(slot);
  if (store.read_directory() != 0) return get_directory_failed(context);
  return 0;
}

int choose_store_file(UtilityContext& context) {
  context.screen.put_text(context.profile.file_picker_header);
  ChoiceTable table{};
  const int choices = list_transferable_files(context, table);
  context.screen.put_text(CHOICE_PROMPT);
  // '0' is not accepted here, so a result that isn't negative is a valid table index.
  const int choice = read_choice(context, choices, false);
  if (choice < 0) return -1;
  // current_slot is set first because set_slot_letter is not passed a slot.
  context.store.current_slot = table[choice];
  context.store.set_slot_letter();
  return 0;
}

}  // namespace crate
