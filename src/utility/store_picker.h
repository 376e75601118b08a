// The two pickers over the store: one for a store directory (the main one or
// a sub-directory of it), one for a file of the current directory that can
// be copied out. Both list the directory two entries to a line, letter the
// entries that can be chosen, and read the choice.
#pragma once

#include <array>
#include <cstdint>

#include "platform/current_request.h"
#include "utility/utility_context.h"

namespace crate {

inline constexpr StoreName MAIN_DIRECTORY_NAME{'M', 'A', 'I', 'N', ' ', ' ', ' ', ' ', ' ', '\0'};

// The slot of the k-th lettered entry ('A' + k) on screen.
using ChoiceTable = std::array<std::int16_t, ENTRY_COUNT>;

// A name holding ".SD" at some position 0..6.
bool is_subdirectory_entry(const DirectoryEntry& entry);
// A name holding ".DO" (or, where spreadsheets are offered, ".CA") at some
// position 0..6.
bool is_transferable_entry(const UtilityProfile& profile, const DirectoryEntry& entry);

// "A - NAME" for a lettered entry, "    NAME" for one that cannot be chosen,
// each followed by ten blanks or, every second entry, a new line.
void show_choice_entry(UtilityContext& context, int choice, int& column, int slot);
void show_plain_entry(UtilityContext& context, int& column, int slot);

// List the main directory's sub-directories, and the current directory's
// transferable files: the number of lettered entries, their slots in table.
int list_subdirectories(UtilityContext& context, ChoiceTable& table);
int list_transferable_files(UtilityContext& context, ChoiceTable& table);

// Gives 0 when a directory has been chosen, made current and loaded, with its
// name ("MAIN     " for the main one) in name; -1 for a back key or when the
// directory cannot be read ("cant get directory" has then been shown).
[[nodiscard]] int choose_store_directory(UtilityContext& context, StoreName& name);

// Gives 0 when a file of the current directory has been chosen: it is the
// entry at current_slot and the slot letter of data_file_name is set. -1 for
// a back key.
[[nodiscard]] int choose_store_file(UtilityContext& context);

}  // namespace crate
