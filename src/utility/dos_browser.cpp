/*
 * Lets the user pick a DOS file from lettered pages. A scan first packs the allowed names into the
 * file buffer, then the pages are drawn straight from those records, and the chosen record is
 * turned into a DOS name. The records share their memory with file contents, so the name has to be
 * built before a file is read into the buffer.
 */
#include "utility/dos_browser.h"

#include <algorithm>
#include <array>

#include "platform/dos_name.h"
#include "platform/drives.h"
#include "utility/dialogue.h"

namespace crate {

namespace {

constexpr std::array<std::string_view, 5> HIDDEN_EXTENSIONS{"EXE", "COM", "OBJ", "LIB", "DSK"};

// Records lie back to back without terminators: index 15 starts at byte 165, and readers must go
// by the fixed lengths 8 and 3.
const char* list_entry(const UtilityContext& context, int index) {
  return reinterpret_cast<const char*>(context.buffer.data.data()) + index * DOS_LIST_ENTRY_SIZE;
}

// Draws the page that starts at list index first; gives its line count.
int show_page(UtilityContext& context, int first, int count) {
  UtilityScreen& screen = context.screen;
  screen.clear_screen();
  screen.put_text(context.profile.browser_header);
  // first must be below count. With 20 files the second page starts at 15 and has min(15, 20 - 15)
  // = 5 lines.
  const int lines = std::min(DOS_PAGE_SIZE, count - first);
  for (int line = 0; line < lines; ++line) {
    const char* entry = list_entry(context, first + line);
    screen.put_text("\n\r  ");
    screen.put_char(static_cast<std::uint8_t>('A' + line));
    screen.put_text(" - ");
    screen.put_text(std::string_view(entry, DOS_LIST_NAME_SIZE));
    screen.put_text(" ");
    screen.put_text(std::string_view(entry + DOS_LIST_NAME_SIZE, DOS_LIST_ENTRY_SIZE - DOS_LIST_NAME_SIZE));
  }
  screen.put_text("\n\n\rSpace bar for more files, Escape");
  screen.put_text("\n\rkey for menu, Letter to select a file.");
  return lines;
}

}  // namespace

bool dos_extension_allowed(std::string_view extension) {
  return std::find(HIDDEN_EXTENSIONS.begin(), HIDDEN_EXTENSIONS.end(), extension) == HIDDEN_EXTENSIONS.end();
}

int scan_dos_directory(UtilityContext& context, int drive) {
  // The division drops a partial record at the end of the buffer, so the copy below stays within
  // it.
  const int capacity = static_cast<int>(context.buffer.data.size() / DOS_LIST_ENTRY_SIZE);
  int count = 0;
  (void)context.drives.list(drive, [&](const DosDirectoryName& found) {
    const std::string_view extension(found.data() + DOS_LIST_NAME_SIZE, DOS_LIST_ENTRY_SIZE - DOS_LIST_NAME_SIZE);
    if (!dos_extension_allowed(extension)) return true;
    if (count == capacity) return false;
    std::copy(found.begin(), found.end(), context.buffer.data.begin() + count * DOS_LIST_ENTRY_SIZE);
    ++count;
    return true;
  });
  return count;
}

// For example, "README  TXT" on drive 1 gives "A:README.TXT".
DosName dos_list_entry_name(const char* entry, int drive) {
  DosName name;
  name.append(drive_prefix(drive));
  for (std::size_t i = 0; i < DOS_LIST_NAME_SIZE; ++i) {
    if (entry[i] != ' ') name.append(entry[i]);
  }
  // Only the first extension character decides whether there is an extension; when it is blank, no
  // dot is added.
  if (entry[DOS_LIST_NAME_SIZE] != ' ') {
    name.append('.');
    for (std::size_t i = DOS_LIST_NAME_SIZE; i < DOS_LIST_ENTRY_SIZE; ++i) {
      if (entry[i] != ' ') name.append(entry[i]);
    }
  }
  return name;
}

int browse_dos_files(UtilityContext& context, DosName& name, int drive) {
  const int count = scan_dos_directory(context, drive);
  if (count < 1) return -1;
  int first = 0;
  int lines = show_page(context, first, count);
  for (;;) {
    const std::uint8_t key = context.screen.read_key();
    if (is_back_key(context.profile, key)) return -1;
    if (key == SPACE_KEY) {
      first += lines;
      // With 20 files, first goes 0, 15, then 15 + 5 = 20, which wraps to the first page.
      if (first >= count) first = 0;
      lines = show_page(context, first, count);
      continue;
    }
    const std::uint8_t letter = upper_case(key);
    // Only letters shown on the current page count. On a page starting at 15, 'C' picks index 17.
    if (letter >= 'A' && letter < 'A' + lines) {
      name = dos_list_entry_name(list_entry(context, first + (letter - 'A')), drive);
      return 0;
    }
    ring_bell(context);
  }
}

}  // namespace crate
