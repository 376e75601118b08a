/*
 * Lists, reads and changes stored files by steering one Store object: a directory is selected, its
 * table is loaded where needed, the wanted name goes into request_, and the lookup leaves the slot
 * it found in current_slot. Selection, name and slot live on between calls, so each step has to
 * set what the next one uses, and a second lookup overwrites the slot of the first. Changes take
 * the lock before they select anything. A damaged directory refuses a change but is a mere warning
 * for list and read.
 */
#include "store_edits.h"

#include <algorithm>

#include "core/error_report.h"
#include "core/handlers.h"
#include "store/store_check.h"
#include "store/store_lock_guard.h"

namespace crate::store_tool {

namespace {

// A stored file is read whatever length word its data file holds; only what
// the servers load (max_file_size) is stored.
constexpr std::uint16_t READ_BUFFER_SIZE = 0xFFFF;

}  // namespace

std::string code_message(const std::string& name, int code) { return name + ": " + std::string(error_message(code)); }

// The buffer has the largest size that a 16-bit count can tell, so reads are not held to
// max_file_size. put copies into the same buffer, so max_file_size may not exceed 65535.
StoreEdits::StoreEdits(StoreLock& lock, std::size_t max_file_size)
    : lock_(lock), max_file_size_(max_file_size), buffer_(READ_BUFFER_SIZE) {}

EditResult StoreEdits::failure(EditError error, std::string message) {
  EditResult result;
  result.error = error;
  result.message = std::move(message);
  if (error == EditError::STORE_FAILED) result.os_error = files_.last_error();
  return result;
}

EditResult StoreEdits::failure_code(EditError error, const std::string& name, int code) {
  return failure(error, code_message(name, code));
}

EditResult StoreEdits::lock_failed() {
  return failure(EditError::LOCKED, "cannot change the store: " + lock_.failure());
}

// What is wrong with the selected directory file; empty when it is whole or not there.
std::string StoreEdits::damage_of_selected() {
  const FileHandle file = files_.open_read(store_.directory_file());
  if (file == NO_FILE) return {};
  // Room for one byte more than a whole directory file, so that a file that is too long shows as
  // such instead of being cut to the right size.
  std::vector<std::uint8_t> bytes(DIRECTORY_FILE_SIZE + 1);
  const int got = read_up_to(files_, file, bytes);
  (void)files_.close(file);
  // A failed read gives a negative count, taken here as no bytes; cast as it is, it would ask
  // resize for a huge size.
  bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
  return directory_file_damage(bytes);
}

std::string StoreEdits::damaged_text() {
  return std::string(store_.directory_file()) + " is damaged (" + damage_of_selected() +
         "); run crate-store check, then crate-store repair";
}

// A change refused with the server's error report. The store never writes
// over a damaged directory file (read_directory_to_change): what is wrong
// with it, and the way out, are added.
EditResult StoreEdits::refused(const std::string& name, int code) {
  // Damage comes first, whatever code the caller passed. Otherwise a full directory has a kind of
  // its own, and the other codes become STORE_FAILED, with the cause that Store left, if any.
  if (!store_.directory.damaged) {
    const EditError kind = code == DIRECTORY_FULL_ERROR ? EditError::FULL : EditError::STORE_FAILED;
    EditResult result = failure_code(kind, name, code);
    if (!store_.cause().empty()) result.message += ": " + std::string(store_.cause());
    return result;
  }
  return failure(EditError::DAMAGED, code_message(name, code) + ": nothing was changed: " + damaged_text());
}

// Selects the main directory or the sub-directory of that name (which must
// be there). 0, or -1 with the result.
int StoreEdits::select(const std::string& subdirectory, EditResult& result) {
  // What an earlier operation left is dropped first: its cause would turn up in this operation's
  // message, and the name would be looked up in its sub-directory.
  store_.forget_cause();
  store_.return_to_main_directory();
  if (subdirectory.empty()) return 0;
  const int loaded = store_.load_directory_file();
  // The lookup takes its name from request_, so the sub-directory's name goes there for now.
  // Callers have to set the file's name after select, not before.
  request_.file_name = padded_name(subdirectory);
  if (loaded == -1) {
    result = failure_code(EditError::STORE_FAILED, std::string(store_.directory_file()), DIRECTORY_READ_ERROR);
    return -1;
  }
  if (loaded == -2 || store_.find_entry() != 0) {
    result = failure(EditError::NOT_FOUND, "no sub-directory " + subdirectory);
    return -1;
  }
  store_.set_directory_name();
  // The lookup left the entry's slot in current_slot, and the slot decides which directory file is
  // meant: slot 0 goes with DIRYA.DSK.
  store_.enter_subdirectory(store_.current_slot);
  return 0;
}

// Selects a directory that is to be changed (the caller holds the lock),
// reads it and takes the name. 0, or -1 with the result.
int StoreEdits::read_for_change(const std::string& subdirectory, const std::string& name, EditResult& result) {
  if (select(subdirectory, result) != 0) return -1;
  if (store_.read_directory_to_change() != 0) {
    result = refused(name, DIRECTORY_READ_ERROR);
    return -1;
  }
  request_.file_name = padded_name(name);
  return 0;
}

// The selected directory's table without writing anything: a missing file
// reads as an empty directory, a damaged one as it is, with a warning. 0, or
// -1 with the result.
int StoreEdits::load_table(EditResult& result) {
  const int loaded = store_.load_directory_file();
  // Without a file there is nothing to load, so the table is emptied rather than left with what an
  // earlier operation put there.
  if (loaded == -2) store_.clear_directory();
  if (loaded == -1) {
    result = failure_code(EditError::STORE_FAILED, std::string(store_.directory_file()), DIRECTORY_READ_ERROR);
    return -1;
  }
  if (store_.directory.damaged) {
    result.warning = "warning: " + std::string(store_.directory_file()) + " is damaged (" + damage_of_selected() +
                     "); run crate-store check";
  }
  return 0;
}

int StoreEdits::length_of(const std::string& data_file) {
  const FileHandle file = files_.open_read(data_file);
  if (file == NO_FILE) return -1;
  LengthWord word{};
  // Just the length word is read, and the selected directory and slot are left alone. A file too
  // short for the word gives -1, not 0, which is the length of an empty file.
  const int got = read_up_to(files_, file, word);
  (void)files_.close(file);
  return got == static_cast<int>(LENGTH_WORD_SIZE) ? decode_length_word(word) : -1;
}

EditResult StoreEdits::list(const std::string& subdirectory, std::vector<ListedEntry>& entries, bool with_lengths) {
  entries.clear();
  EditResult result;
  if (select(subdirectory, result) != 0 || load_table(result) != 0) return result;
  const bool main = store_.directory_letter() == MAIN_DIRECTORY_LETTER;
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    if (store_.directory.is_blank(slot)) continue;
    ListedEntry entry;
    entry.name = entry_name(store_.directory.entries[slot]);
    // entry_name took the padding off, and names_subdirectory is asked with the padded form, so it
    // is put back. Inside a sub-directory no entry counts as another one, since there is one
    // level.
    entry.subdirectory = main && names_subdirectory(padded_name(entry.name));
    // The data file's name is put together from the selected directory and the slot letter, so
    // both of these calls have to come before data_file().
    store_.current_slot = static_cast<std::int16_t>(slot);
    store_.set_slot_letter();
    entry.data_file = store_.data_file();
    if (entry.subdirectory) {
      // The slot number gives the letter: slot 2 is 'C', so the directory file is DIRYC.DSK.
      entry.directory_file = directory_file_name_of(static_cast<char>('A' + slot));
    } else if (with_lengths) {
      entry.length = length_of(entry.data_file);
    }
    entries.push_back(std::move(entry));
  }
  return result;
}

EditResult StoreEdits::read(const StoredPath& path, std::vector<std::uint8_t>& bytes) {
  EditResult result;
  if (select(path.subdirectory, result) != 0 || load_table(result) != 0) return result;
  request_.file_name = padded_name(path.name);
  if (store_.find_entry() != 0) return failure_code(EditError::NOT_FOUND, path.name, FILE_NOT_FOUND_ERROR);
  if (path.subdirectory.empty() && names_subdirectory(request_.file_name)) {
    return failure(EditError::IS_SUBDIRECTORY, path.name + " is a sub-directory");
  }
  store_.set_slot_letter();
  const LoadOutcome outcome = store_.read_data_file(buffer_);
  if (outcome != LoadOutcome::LOADED) return failure_code(EditError::STORE_FAILED, path.name, load_error_code(outcome));
  bytes.assign(buffer_.data.begin(), buffer_.data.begin() + buffer_.count);
  return result;
}

EditResult StoreEdits::read_entry(const ListedEntry& entry, std::vector<std::uint8_t>& bytes) {
  // The listing named it by the templates: "FILE" and its two letters.
  if (entry.data_file.size() <= SLOT_LETTER_INDEX) return failure(EditError::NOT_FOUND, entry.name + ": no data file");
  // The two letters go straight into Store's file name, without a lookup. The listing has to be
  // recent: if the slot has gone to another file since, that file's bytes are read.
  store_.data_file_name[DIRECTORY_LETTER_INDEX] = entry.data_file[DIRECTORY_LETTER_INDEX];
  store_.data_file_name[SLOT_LETTER_INDEX] = entry.data_file[SLOT_LETTER_INDEX];
  const LoadOutcome outcome = store_.read_data_file(buffer_);
  if (outcome != LoadOutcome::LOADED)
    return failure_code(EditError::STORE_FAILED, entry.name, load_error_code(outcome));
  bytes.assign(buffer_.data.begin(), buffer_.data.begin() + buffer_.count);
  return EditResult{};
}

EditResult StoreEdits::put(const StoredPath& path, std::span<const std::uint8_t> bytes) {
  // Checked before the lock is taken and before the copy below, which relies on the bytes fitting
  // into buffer_.
  if (bytes.size() > max_file_size_) {
    return failure(EditError::TOO_LARGE, path.name + ": " + std::to_string(bytes.size()) +
                                             " bytes, more than a server can take (" + std::to_string(max_file_size_) +
                                             ")");
  }
  const StoreLockGuard lock(lock_);
  if (!lock.held()) return lock_failed();
  EditResult result;
  if (select(path.subdirectory, result) != 0) return result;
  request_.file_name = padded_name(path.name);
  if (path.subdirectory.empty() && names_subdirectory(request_.file_name)) {
    return failure(EditError::IS_SUBDIRECTORY, path.name + " names a sub-directory");
  }
  std::copy(bytes.begin(), bytes.end(), buffer_.data.begin());
  // The count has 16 bits: 65535 is the most it can tell, and 65536 would become 0.
  buffer_.count = static_cast<std::uint16_t>(bytes.size());
  const StoreOutcome outcome = store_.store_file(buffer_);
  files_.release_replaced();
  return outcome == StoreOutcome::STORED ? result : refused(path.name, store_error_code(outcome));
}

EditResult StoreEdits::remove(const StoredPath& path) {
  const StoreLockGuard lock(lock_);
  if (!lock.held()) return lock_failed();
  EditResult result;
  if (read_for_change(path.subdirectory, path.name, result) != 0) return result;
  if (store_.find_entry() != 0) return failure_code(EditError::NOT_FOUND, path.name, FILE_NOT_FOUND_ERROR);
  // Killing a sub-directory's entry as if it were a file would leave its directory file and data
  // files without an entry that leads to them.
  if (path.subdirectory.empty() && names_subdirectory(request_.file_name)) {
    return failure(EditError::IS_SUBDIRECTORY, path.name + " is a sub-directory: remove it with crate-store rmdir");
  }
  const KillOutcome outcome = store_.kill_entry();
  files_.release_replaced();
  switch (outcome) {
    case KillOutcome::KILLED: return result;
    case KillOutcome::DIRECTORY_NOT_WRITTEN:
      return failure_code(EditError::STORE_FAILED, path.name, DIRECTORY_WRITE_ERROR);
    case KillOutcome::DATA_NOT_DELETED: break;
  }
  return failure_code(EditError::STORE_FAILED, path.name, DELETE_FILE_ERROR);
}

EditResult StoreEdits::make_subdirectory(const std::string& name) {
  const StoreLockGuard lock(lock_);
  if (!lock.held()) return lock_failed();
  EditResult result;
  if (read_for_change("", name, result) != 0) return result;
  // Asked before a blank entry is looked for, so that a full directory still answers EXISTS for a
  // name it holds.
  if (store_.find_entry() == 0) return failure(EditError::EXISTS, name + " is there already");
  if (store_.find_unused_entry() != 0) return refused(name, DIRECTORY_FULL_ERROR);
  store_.store_entry_name();
  if (store_.write_directory() != 0) return failure_code(EditError::STORE_FAILED, name, DIRECTORY_WRITE_ERROR);
  // The entry is written before the new directory itself is read. If that reading fails, the error
  // is returned but the entry stays.
  store_.set_directory_letter(store_.current_slot);
  const int made = store_.read_directory();
  files_.release_replaced();
  return made == 0 ? result : failure_code(EditError::STORE_FAILED, name, DIRECTORY_READ_ERROR);
}

// The data files that the selected sub-directory holds, listed or not: how
// many, the first in `first`.
int StoreEdits::data_files_of_selected(std::string& first) {
  int count = 0;
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    store_.current_slot = static_cast<std::int16_t>(slot);
    store_.set_slot_letter();
    // Looked for on disk, slot by slot, without the table: a data file that has lost its entry
    // also keeps the sub-directory from being removed.
    if (!files_.exists(store_.data_file())) continue;
    if (count++ == 0) first = store_.data_file();
  }
  return count;
}

EditResult StoreEdits::remove_subdirectory(const std::string& name) {
  const StoreLockGuard lock(lock_);
  if (!lock.held()) return lock_failed();
  EditResult result;
  if (read_for_change("", name, result) != 0) return result;
  if (store_.find_entry() != 0) return failure_code(EditError::NOT_FOUND, name, FILE_NOT_FOUND_ERROR);
  // Kept aside, since counting the data files runs current_slot through the slots.
  const int slot = store_.current_slot;
  store_.set_directory_letter(slot);
  std::string first;
  const int count = data_files_of_selected(first);
  if (count > 0) {
    return failure(EditError::NOT_EMPTY, name + " is not empty (" + std::to_string(count) + " data file(s), such as " +
                                             first + "): remove its files first");
  }
  // The directory file goes before the entry. If the entry then cannot be written, it is left
  // without a directory file and reads as an empty sub-directory. A directory file that is already
  // gone is no error.
  if (files_.exists(store_.directory_file()) && files_.remove(store_.directory_file()) != 0) {
    return failure_code(EditError::STORE_FAILED, name, DELETE_FILE_ERROR);
  }
  // Back to the main directory first; the table would otherwise be written under the
  // sub-directory's letter.
  store_.select_main_directory();
  store_.blank_entry(slot);
  const int written = store_.write_directory();
  files_.release_replaced();
  return written == 0 ? result : failure_code(EditError::STORE_FAILED, name, DIRECTORY_WRITE_ERROR);
}

EditResult StoreEdits::rename(const StoredPath& from, const StoredPath& to) {
  const StoreLockGuard lock(lock_);
  if (!lock.held()) return lock_failed();
  EditResult result;
  if (from.subdirectory != to.subdirectory) {
    // put and remove take the lock again while this guard holds it, so the guard has to bear
    // nesting. The new copy is stored before the old one is killed: if the kill fails, the file is
    // there under both names and the error is returned.
    std::vector<std::uint8_t> bytes;
    result = read(from, bytes);
    if (!result.ok()) return result;
    result = put(to, bytes);
    return result.ok() ? remove(from) : result;
  }
  if (read_for_change(from.subdirectory, from.name, result) != 0) return result;
  if (store_.find_entry() != 0) return failure_code(EditError::NOT_FOUND, from.name, FILE_NOT_FOUND_ERROR);
  const int slot = store_.current_slot;
  request_.file_name = padded_name(to.name);
  int replaced = -1;
  // The same slot again means that both names are equal once padded, so nothing is replaced. With
  // the file in slot 3 and the new name in slot 7, slot 7 is blanked, slot 3 takes the name, and
  // one write saves both.
  if (store_.find_entry() == 0 && store_.current_slot != slot) {
    replaced = store_.current_slot;
    if (from.subdirectory.empty() && names_subdirectory(request_.file_name)) {
      return failure(EditError::IS_SUBDIRECTORY, to.name + " is a sub-directory");
    }
    store_.blank_entry(replaced);
  }
  store_.current_slot = static_cast<std::int16_t>(slot);
  store_.store_entry_name();
  if (store_.write_directory() != 0) return failure_code(EditError::STORE_FAILED, to.name, DIRECTORY_WRITE_ERROR);
  files_.release_replaced();
  if (replaced < 0) return result;
  store_.current_slot = static_cast<std::int16_t>(replaced);
  store_.set_slot_letter();
  // Deleted after the directory is written, since until then the directory on disk still lists
  // this file. The rename already stands, so a failed deletion is told as a warning.
  if (files_.remove(store_.data_file()) != 0) {
    result.warning = "warning: the data file " + std::string(store_.data_file()) + " of the replaced " + to.name +
                     " could not be deleted";
  }
  return result;
}

}  // namespace crate::store_tool
