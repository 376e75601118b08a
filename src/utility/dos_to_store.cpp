/*
 * Copies one DOS file into the store through a fixed chain of questions. The file is chosen and
 * read into the shared buffer first, then a store directory is picked, and last the Model 100 name
 * is checked and the buffer stored under it. The name check leaves its result in the store's
 * request, which the store step relies on, so the check must succeed before anything is written.
 * Each step that fails or is left by a back key ends the chain.
 */
#include "utility/dos_to_store.h"

#include <algorithm>
#include <array>
#include <span>

#include "platform/files.h"
#include "utility/dialogue.h"
#include "utility/dos_browser.h"
#include "utility/store_picker.h"

namespace crate {

namespace {

// Closes the file before the error prompt, because the prompt waits for a key and the file would
// stay open meanwhile.
int dos_read_failed(UtilityContext& context, FileHandle file, std::string_view message) {
  (void)context.files.close(file);
  return fail_with_error(context, message);
}

// Asks for the Model 100 name until one is acceptable, then stores the file
// under it; a back key leaves with nothing stored.
void store_under_typed_name(UtilityContext& context, const M100Name& offered) {
  const UtilityProfile& profile = context.profile;
  const NamePrompt prompt = name_prompt(profile, profile.m100_name_intro, "\n\rPress ENTER key for file ",
                                        offered.view(), "\n\rType the M100 file name: ");
  // Only a name that is not acceptable brings the question back. A failed write has already shown
  // its error and ends the dialogue.
  for (;;) {
    NameEntry typed;
    if (enter_name(context, prompt.view(), typed) != 0) return;
    if (validate_m100_name(typed.view(), offered.view(), context.store.request) == 0) {
      (void)write_store_file(context);
      return;
    }
    ring_bell(context);
  }
}

}  // namespace

int read_dos_file(UtilityContext& context, std::string_view dos_name) {
  FileBuffer& buffer = context.buffer;
  const FileHandle file = context.files.open_read(dos_name);
  if (file == NO_FILE) {
    return fail_with_error(context, "cant open file");
  }
  // The file is read in blocks as large as the room left; a block may bring
  // bytes past the first 26, which the count leaves out.
  const std::size_t limit = std::min<std::size_t>(context.profile.dos_file_limit, buffer.data.size());
  const std::span<std::uint8_t> room(buffer.data.data(), limit);
  std::size_t position = 0;
  for (;;) {
    // This test keeps the span for the next read from being empty, so a result of 0 means the end
    // of the file. It also reserves a byte for the end mark: with a limit of 100, 99 bytes without
    // a 26 fit, but 100 such bytes are too big.
    if (position >= limit) return dos_read_failed(context, file, "file too big");
    const int got = context.files.read(file, room.subspan(position));
    if (got < 0) return dos_read_failed(context, file, "cant read file");
    if (got == 0) {
      room[position] = END_OF_FILE_BYTE;
      break;
    }
    const auto block = room.subspan(position, static_cast<std::size_t>(got));
    const auto end = std::find(block.begin(), block.end(), END_OF_FILE_BYTE);
    // When the block holds no 26, end is the block's end and position moves on by all of got;
    // otherwise position stops on the 26 itself.
    position += static_cast<std::size_t>(end - block.begin());
    if (end != block.end()) break;
  }
  // position is the index of the end byte, so the count is one more: a file with nothing before
  // its end byte has count 1. On failure the old count stays.
  buffer.count = static_cast<std::uint16_t>(position + 1);
  (void)context.files.close(file);
  return 0;
}

// Works on views of the text and changes request only once all checks have passed. For example, "
// MEMO .DOC" loses its leading blanks, gives the base "MEMO" and is stored as "MEMO.DO".
int validate_m100_name(std::string_view typed, std::string_view offered, CurrentRequest& request) {
  std::string_view text = typed;
  std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    text = offered;
    start = text.find_first_not_of(' ');
    // With neither a typed nor an offered name there is nothing to use, so the caller asks again.
    if (start == std::string_view::npos) return -1;
  }
  text.remove_prefix(start);
  if (text.front() == '.') return -1;
  const std::size_t dot = text.find('.');
  std::string_view base = text.substr(0, dot);
  if (dot != std::string_view::npos) {
    const std::string_view extension = text.substr(dot + 1);
    // Just the first two characters after the dot are compared, in upper case; "MEMO." and
    // "MEMO.D" are refused.
    if (extension.size() < 2 || extension[0] != 'D' || extension[1] != 'O') return -1;
  }
  // The text starts with a character that is neither blank nor a dot, so the trimmed base has at
  // least one character.
  base = base.substr(0, base.find_last_not_of(' ') + 1);
  if (base.size() > M100_BASE_LIMIT) return -1;
  request.file_name = BLANK_NAME;
  std::copy(base.begin(), base.end(), request.file_name.begin());
  std::copy(DOCUMENT_EXTENSION.begin(), DOCUMENT_EXTENSION.end(), request.file_name.begin() + base.size());
  return 0;
}

int write_store_file(UtilityContext& context) {
  switch (context.store.store_file(context.buffer)) {
    case StoreOutcome::STORED: return 0;
    case StoreOutcome::DIRECTORY_UNREADABLE: return fail_with_error(context, "cant read diry");
    case StoreOutcome::DIRECTORY_FULL: return fail_with_error(context, "directory full");
    case StoreOutcome::DATA_NOT_CREATED: return fail_with_error(context, "cant make file");
    case StoreOutcome::LENGTH_SHORT: return fail_with_error(context, "cant write file size");
    case StoreOutcome::DATA_SHORT:
    case StoreOutcome::DATA_NOT_PLACED: return fail_with_error(context, "cant write file data");
    case StoreOutcome::DIRECTORY_NOT_WRITTEN: return fail_with_error(context, "cant write directory");
  }
  // Reached only for a value that none of the cases names.
  return fail_with_error(context, "cant write file data");
}

void transfer_dos_to_store(UtilityContext& context) {
  UtilityScreen& screen = context.screen;
  const UtilityProfile& profile = context.profile;
  screen.put_text(profile.select_dos_file);
  screen.put_text("\n\rLets read the file directory.");
  screen.put_text("\n\rWhat drive will we read from? (A/B...) : ");
  const int drive = prompt_drive(context);
  if (drive < 0) return;
  DosName dos_name;
  // dos_name must be filled before read_dos_file, which overwrites the browser's list.
  if (browse_dos_files(context, dos_name, drive) != 0) return;
  screen.put_text("\n\n\r    file - ");
  screen.put_text(dos_name.view());
  if (read_dos_file(context, dos_name.view()) != 0) return;

  screen.clear_screen();
  if (profile.offers_names) {
    screen.put_text("FILE  - ");
    screen.put_text(dos_name.view());
  }
  screen.put_text("\n\r     Select the CRATE directory that");
  screen.put_text("\n\r     will receive the transferred file.");
  StoreName directory_name{};
  if (choose_store_directory(context, directory_name) != 0) return;

  const M100Name offered = profile.offers_names ? make_default_m100_name(dos_name.view()) : M100Name();
  store_under_typed_name(context, offered);
}

}  // namespace crate
