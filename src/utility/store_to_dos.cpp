#include "utility/store_to_dos.h"

#include <optional>
#include <span>

#include "platform/dos_name.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "store/store_file_names.h"
#include "utility/dialogue.h"
#include "utility/dos_browser.h"
#include "utility/store_picker.h"
#include "utility/visicalc_export.h"

namespace crate {

namespace {

// True when the DOS name would replace a file of the store or an entry of
// its servers (is_store_directory_entry): the default drive is the store's
// own directory, and so is a drive that leads back to it; a name that is a
// symbolic link leading there is judged by the name it leads to.
bool names_store_file(Files& files, Drives& drives, std::string_view dos_name) {
  const std::optional<DosPath> path = parse_dos_path(dos_name);
  if (!path) return false;
  if (drives.is_current_directory(path->drive) && is_store_directory_entry(path->name)) return true;
  const std::optional<std::string> landing = files.name_in_current_directory(dos_name);
  return landing && is_store_directory_entry(*landing);
}

bool is_letter_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Writes the file buffer to the created DOS file, converted or as it is.
void write_dos_file(UtilityContext& context, FileHandle file, bool export_as_visicalc) {
  Files& files = context.files;
  const std::span<const std::uint8_t> data(context.buffer.data.data(), context.buffer.count);
  if (export_as_visicalc) {
    if (export_visicalc(files, file, data) != 0) show_utility_error(context, "Can't write file data");
    return;
  }
  const bool written = files.write(file, data) == static_cast<int>(data.size());
  // The DOS file takes its place only at a good close.
  const bool closed = files.close(file) == 0;
  if (!written || !closed) show_utility_error(context, "cant write file data");
}

}  // namespace

OfferedDosName make_default_dos_name(const UtilityContext& context, bool& export_as_visicalc) {
  const DirectoryEntry& entry = context.store.directory.entries[context.store.current_slot];
  return offered_dos_name(std::string_view(entry.data(), NAME_SIZE), export_as_visicalc);
}

OfferedDosName offered_dos_name(std::string_view name, bool& export_as_visicalc) {
  const std::size_t dot = name.find('.');
  export_as_visicalc = dot != std::string_view::npos && dot + 1 < name.size() && name[dot + 1] != 'D';
  OfferedDosName offered;
  for (std::size_t i = 0; i < name.size() && is_letter_or_digit(name[i]); ++i) offered.append(name[i]);
  if (offered.empty()) offered.append("DEFAULT");
  offered.append(export_as_visicalc ? ".VC" : ".TXT");
  return offered;
}

int read_store_file(UtilityContext& context) {
  switch (context.store.read_data_file(context.buffer)) {
    case LoadOutcome::LOADED: return 0;
    case LoadOutcome::NOT_OPENED: return fail_with_error(context, context.profile.cant_open_for_read);
    case LoadOutcome::LENGTH_SHORT: return fail_with_error(context, "cant read file size");
    case LoadOutcome::TOO_LONG:
    case LoadOutcome::DATA_SHORT: return fail_with_error(context, "cant read file data");
  }
  return fail_with_error(context, "cant read file data");
}

namespace {

// Steps of the dialogue up to the stored file: its directory, the file, and
// the name offered for it. 0, or -1 for the menu.
int pick_stored_file(UtilityContext& context, OfferedDosName& offered, bool& export_as_visicalc) {
  UtilityScreen& screen = context.screen;
  screen.clear_screen();
  screen.put_text("\n\r     Select the CRATE directory that");
  screen.put_text("\n\r     contains the M100 file to transfer.");
  StoreName directory_name{};
  if (choose_store_directory(context, directory_name) != 0) return -1;
  screen.clear_screen();
  if (context.profile.offers_names) {
    screen.put_text("DIRECTORY - ");
    screen.put_text(std::string_view(directory_name.data(), NAME_SIZE));
  }
  if (choose_store_file(context) != 0) return -1;
  if (context.profile.offers_names) offered = make_default_dos_name(context, export_as_visicalc);
  return 0;
}

// The drive question and the DOS name: the drive's prefix and the typed
// text, or the offered name (behind the same prefix) for Enter alone.
int ask_dos_name(UtilityContext& context, OfferedDosName offered, DosName& dos_name) {
  UtilityScreen& screen = context.screen;
  screen.put_text("\n\n\rThe M100 file has been selected.");
  screen.put_text(context.profile.transfer_to_dos);
  screen.put_text("\n\rWhat drive will we write to? (A/B...) : ");
  const int drive = prompt_drive(context);
  if (drive < 0) return -1;
  dos_name = DosName(drive_prefix(drive));
  if (drive > 0) {
    OfferedDosName prefixed(dos_name.view());
    prefixed.append(offered.view());
    offered = prefixed;
  }
  NameEntry typed;
  const UtilityProfile& profile = context.profile;
  const NamePrompt prompt = name_prompt(profile, profile.dos_name_intro, "\n\rPress the ENTER key for file ",
                                        offered.view(), profile.dos_name_prompt);
  if (enter_name(context, prompt.view(), typed) != 0) return -1;
  dos_name.append(typed.view());
  if (typed.empty() && context.profile.offers_names) dos_name = DosName(offered.view());
  return 0;
}

}  // namespace

void transfer_store_to_dos(UtilityContext& context) {
  OfferedDosName offered;
  bool export_as_visicalc = false;
  if (pick_stored_file(context, offered, export_as_visicalc) != 0) return;
  if (read_store_file(context) != 0) return;
  DosName dos_name;
  if (ask_dos_name(context, offered, dos_name) != 0) return;
  const FileHandle file = names_store_file(context.files, context.drives, dos_name.view())
                              ? NO_FILE
                              : context.files.create(dos_name.view());
  if (file == NO_FILE) {
    show_utility_error(context, context.profile.cant_open_for_write);
    return;
  }
  write_dos_file(context, file, export_as_visicalc);
}

}  // namespace crate
