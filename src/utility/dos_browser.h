// The browser of a DOS drive's files: the directory search into a list of
// 11-byte DosListEntry records at the start of the file buffer, pages of 15
// lettered lines, and the DOS file name of the chosen line.
//
// The list is scratch data: it takes no more records than the file buffer
// holds, leaves the buffer's byte count alone, and is overwritten as soon as
// a file is read into the buffer.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/fixed_text.h"
#include "utility/utility_context.h"

namespace crate {

inline constexpr std::size_t DOS_LIST_ENTRY_SIZE = 11;  // 8 name and 3 extension characters
inline constexpr std::size_t DOS_LIST_NAME_SIZE = 8;
inline constexpr int DOS_PAGE_SIZE = 15;
// A DOS name as the dialogue hands it on: an optional drive prefix, then up
// to 29 typed characters (the browser's names take at most 14).
inline constexpr std::size_t DOS_NAME_SIZE = 2 + 29;

using DosName = FixedText<DOS_NAME_SIZE>;

// False for the extensions EXE, COM, OBJ, LIB and DSK (exact, upper case).
bool dos_extension_allowed(std::string_view extension);

// Lists the drive's allowed files into the file buffer: the number of
// DosListEntry records placed (0 also for a drive that is not ready).
int scan_dos_directory(UtilityContext& context, int drive);

// The DOS name of a list entry, behind "X:" when drive is 1..16: the name
// without blanks, then '.' and the extension without blanks unless it is
// blank.
DosName dos_list_entry_name(const char* entry, int drive);

// Shows the drive's files page by page and lets the user pick one. Gives 0
// with its name, or -1 for a back key or when there is nothing to list.
[[nodiscard]] int browse_dos_files(UtilityContext& context, DosName& name, int drive);

}  // namespace crate
