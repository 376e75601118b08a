#include "store/store.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>
#include <string>

#include "platform/file_buffer.h"
#include "platform/files.h"
#include "platform/log_sink.h"
#include "store/store_lock_guard.h"

namespace crate {

namespace {

// A fresh entry: nine blanks, CR, LF.
constexpr DirectoryEntry BLANK_ENTRY{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '\r', '\n'};

}  // namespace

StoreName padded_name(std::string_view name) {
  StoreName stored = BLANK_NAME;
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), NAME_SIZE), stored.begin());
  return stored;
}

std::string_view entry_name(const DirectoryEntry& entry) {
  const std::string_view name(entry.data(), NAME_SIZE);
  return name.substr(0, name.find_last_not_of(' ') + 1);
}

bool names_subdirectory(const StoreName& name) {
  for (int i = 0; i < NAME_SIZE; ++i) {
    if (name[i] == '.' && name[i + 1] == 'S') return true;
  }
  return false;
}

std::string_view template_name(const NameTemplate& name) {
  return std::string_view(name.data(), std::strlen(name.data()));
}

LengthWord encode_length_word(std::uint16_t length) {
  return {static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
}

std::uint16_t decode_length_word(const LengthWord& word) {
  return static_cast<std::uint16_t>(word[0] | (word[1] << 8));
}

Store::Store(Files& files_, StoreLock& lock_, CurrentRequest& request_)
    : files(files_), lock(lock_), request(request_) {
  clear_directory();
}

namespace {

// load_directory_file, where -2 means that there is no directory file: one
// that is there but cannot be opened (no handle free, no permission) is a
// failure, so that it is never made anew and keeps its entries.
int load_existing_directory(Store& store) {
  const int loaded = store.load_directory_file();
  if (loaded == -2 && store.files.exists(store.directory_file())) return -1;
  return loaded;
}

}  // namespace

// A missing directory file is made under the lock, after a second look, so
// that an empty one never replaces the one that another program has just
// made and written a name into; one that is there but does not open under
// the lock either is a failure.
int Store::read_directory() {
  if (!lock.held()) {
    // A file that did not open may be one that another program is putting
    // in place at this moment (a rename over it, or the first directory of a
    // new store): it is looked at again under the lock, where nobody writes.
    const int loaded = load_directory_file();
    if (loaded != -2) return loaded;
  }
  const StoreLockGuard guard(lock);
  if (!guard.held()) return -1;
  const int loaded = load_existing_directory(*this);
  if (loaded != -2) return loaded;
  // Making the file is a change: not in a sub-directory that is gone.
  if (check_entered_subdirectory() != 0) return -1;
  clear_directory();
  return write_directory();
}

int Store::read_directory_to_change() {
  const StoreLockGuard guard(lock);
  if (!guard.held() || check_entered_subdirectory() != 0 || read_directory() != 0) return -1;
  return directory.damaged ? -1 : 0;
}

namespace {

// load_directory_file into any table. The table is blanked first, so a file
// shorter than its length word leaves well-formed blank entries behind the
// bytes it has, and a length word above 209 fills the table and no more.
int load_table(Files& files, std::string_view name, Directory& into) {
  const FileHandle file = files.open_read(name);
  if (file == NO_FILE) return -2;
  into.entries.fill(BLANK_ENTRY);
  into.damaged = false;
  LengthWord word{};
  const int word_got = read_up_to(files, file, word);
  if (word_got < 0) {
    files.close(file);
    return -1;
  }
  into.length = decode_length_word(word);
  std::array<std::uint8_t, DIRECTORY_SIZE> table{};
  const std::size_t wanted = std::min<std::size_t>(into.length, DIRECTORY_SIZE);
  const int got = read_up_to(files, file, std::span(table).first(wanted));
  files.close(file);
  if (got < 0) return -1;
  into.damaged =
      word_got != static_cast<int>(LENGTH_WORD_SIZE) || into.length != DIRECTORY_SIZE || got != DIRECTORY_SIZE;
  for (int i = 0; i < got; ++i) {
    into.entries[i / ENTRY_SIZE][i % ENTRY_SIZE] = static_cast<char>(table[i]);
  }
  return 0;
}

std::string quoted_name(std::string_view name) {
  return "'" + escaped_text(name.substr(0, name.find_last_not_of(' ') + 1)) + "'";
}

}  // namespace

int Store::load_directory_file() { return load_table(files, directory_file(), directory); }

int Store::check_entered_subdirectory() {
  if (directory_letter() == MAIN_DIRECTORY_LETTER || entered_ == BLANK_NAME) return 0;
  const int slot = directory_letter() - 'A';
  NameTemplate main_file = directory_file_name;
  main_file[DIRECTORY_LETTER_INDEX] = MAIN_DIRECTORY_LETTER;
  Directory main_table;
  const int loaded = load_table(files, template_name(main_file), main_table);
  const std::string selected =
      "the selected sub-directory " + quoted_name(std::string_view(entered_.data(), NAME_SIZE));
  if (loaded == -1 || (loaded == -2 && files.exists(template_name(main_file)))) {
    cause_ = std::string(template_name(main_file)) + " cannot be read to see that " + selected + " is still there";
    return -1;
  }
  const std::string_view held(main_table.entries[slot].data(), NAME_SIZE);
  if (loaded == 0 && !main_table.is_blank(slot) && held == std::string_view(entered_.data(), NAME_SIZE)) return 0;
  cause_ = selected + " is gone: " +
           (loaded == -2 ? "there is no main directory file " + std::string(template_name(main_file))
            : main_table.is_blank(slot)
                ? "slot " + std::to_string(slot) + " of the main directory is blank"
                : "slot " + std::to_string(slot) + " of the main directory now holds " + quoted_name(held)) +
           " (another program removed it); back to the main directory";
  return_to_main_directory();
  return -1;
}

// Files::create replaces the old file only at a clean close, so a write that
// fails or falls short (a full disk) leaves the old directory file whole.
int Store::write_directory() {
  int failure = 0;
  const FileHandle file = write_directory_aside(failure);
  if (file == NO_FILE) return failure;
  return put_directory_in_place(file);
}

FileHandle Store::write_directory_aside(int& failure) {
  const FileHandle file = files.create(directory_file());
  failure = -1;
  if (file == NO_FILE) return NO_FILE;
  failure = -2;
  std::array<std::uint8_t, LENGTH_WORD_SIZE + DIRECTORY_SIZE> bytes{};
  const LengthWord word = encode_length_word(DIRECTORY_SIZE);
  std::copy(word.begin(), word.end(), bytes.begin());
  for (int i = 0; i < DIRECTORY_SIZE; ++i) {
    bytes[LENGTH_WORD_SIZE + i] = static_cast<std::uint8_t>(directory.entries[i / ENTRY_SIZE][i % ENTRY_SIZE]);
  }
  if (files.write(file, std::span(bytes).first(LENGTH_WORD_SIZE)) != static_cast<int>(LENGTH_WORD_SIZE) ||
      files.write(file, std::span(bytes).subspan(LENGTH_WORD_SIZE)) != DIRECTORY_SIZE) {
    files.discard(file);
    return NO_FILE;
  }
  return file;
}

int Store::put_directory_in_place(FileHandle file) {
  if (files.close(file) != 0) return -2;
  directory.length = DIRECTORY_SIZE;
  directory.damaged = false;
  return 0;
}

void Store::clear_directory() {
  directory.entries.fill(BLANK_ENTRY);
  directory.damaged = false;
}

int Store::find_entry() {
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    if (std::equal(request.file_name.begin(), request.file_name.begin() + NAME_SIZE, directory.entries[slot].begin())) {
      current_slot = static_cast<std::int16_t>(slot);
      return 0;
    }
  }
  current_slot = NO_SLOT;
  return -1;
}

int Store::find_free_entry() {
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    if (directory.is_blank(slot)) {
      current_slot = static_cast<std::int16_t>(slot);
      return 0;
    }
  }
  current_slot = NO_SLOT;
  return -1;
}

std::string Store::file_of_slot(int slot) {
  const char slot_letter = static_cast<char>('A' + slot);
  NameTemplate name = data_file_name;
  name[SLOT_LETTER_INDEX] = slot_letter;
  if (files.exists(template_name(name))) return std::string(template_name(name));
  if (directory_letter() != MAIN_DIRECTORY_LETTER) return {};
  // The sub-directory this slot of the main directory would lead to.
  name = directory_file_name;
  name[DIRECTORY_LETTER_INDEX] = slot_letter;
  if (files.exists(template_name(name))) return std::string(template_name(name));
  name = data_file_name;
  name[DIRECTORY_LETTER_INDEX] = slot_letter;
  for (int sub_slot = 0; sub_slot < ENTRY_COUNT; ++sub_slot) {
    name[SLOT_LETTER_INDEX] = static_cast<char>('A' + sub_slot);
    if (files.exists(template_name(name))) return std::string(template_name(name));
  }
  return {};
}

int Store::find_unused_entry() {
  int passed = 0;
  std::string first;
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    if (!directory.is_blank(slot)) continue;
    std::string held = file_of_slot(slot);
    if (held.empty()) {
      current_slot = static_cast<std::int16_t>(slot);
      return 0;
    }
    if (passed++ == 0) first = std::move(held);
  }
  current_slot = NO_SLOT;
  if (passed > 0) {
    cause_ = std::to_string(passed) + " blank entr" + (passed == 1 ? "y" : "ies") + " of " +
             std::string(directory_file()) + " not taken: files that no entry lists hold " +
             (passed == 1 ? "its slot" : "their slots") + " (such as " + first +
             "); crate-store check names them, crate-store repair lists them";
  }
  return -1;
}

int Store::unused_entries() {
  int unused = 0;
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    if (directory.is_blank(slot) && file_of_slot(slot).empty()) ++unused;
  }
  return unused;
}

std::string_view Store::cause() const {
  if (!lock.failure().empty()) return lock.failure();
  return cause_;
}

void Store::forget_cause() {
  lock.forget_failure();
  cause_.clear();
}

void Store::store_entry_name() {
  assert(current_slot >= 0 && current_slot < ENTRY_COUNT);
  std::copy_n(request.file_name.begin(), NAME_SIZE, directory.entries[current_slot].begin());
}

void Store::blank_entry(int slot) {
  assert(slot >= 0 && slot < ENTRY_COUNT);
  directory.entries[slot][0] = ' ';
}

void Store::select_main_directory() {
  directory_file_name[DIRECTORY_LETTER_INDEX] = MAIN_DIRECTORY_LETTER;
  data_file_name[DIRECTORY_LETTER_INDEX] = MAIN_DIRECTORY_LETTER;
  entered_ = BLANK_NAME;
}

void Store::set_directory_letter(int slot) {
  assert(slot >= 0 && slot < ENTRY_COUNT);
  const char letter = static_cast<char>('A' + slot);
  directory_file_name[DIRECTORY_LETTER_INDEX] = letter;
  data_file_name[DIRECTORY_LETTER_INDEX] = letter;
  entered_ = BLANK_NAME;
}

// A blank entry (V1.0's utility offers killed sub-directories too) is
// selected by its slot alone: nothing lists it that could go.
void Store::enter_subdirectory(int slot) {
  set_directory_letter(slot);
  if (!directory.is_blank(slot)) std::copy_n(directory.entries[slot].begin(), NAME_SIZE, entered_.begin());
}

StoreSelection Store::selection() const { return {directory_letter(), entered_, request.directory_name}; }

void Store::restore_selection(const StoreSelection& selection) {
  directory_file_name[DIRECTORY_LETTER_INDEX] = selection.letter;
  data_file_name[DIRECTORY_LETTER_INDEX] = selection.letter;
  entered_ = selection.entry;
  request.directory_name = selection.directory_name;
}

void Store::set_slot_letter() {
  assert(current_slot >= 0 && current_slot < ENTRY_COUNT);
  data_file_name[SLOT_LETTER_INDEX] = static_cast<char>('A' + current_slot);
}

void Store::return_to_main_directory() {
  request.directory_name = BLANK_NAME;
  select_main_directory();
}

void Store::set_directory_name() { std::copy_n(request.file_name.begin(), NAME_SIZE, request.directory_name.begin()); }

void Store::set_listing_name() { request.file_name = LISTING_NAME; }

// A new name: the directory that lists it is written aside first, so that a
// directory file that cannot be written (a store that may not be written, a
// full disk) fails before anything else, as the directory write comes first
// in a save; then the data file is put in place, and only then the directory
// file. Every failure gives up what was written aside and leaves nothing
// behind: no listed name without its data, no data file without its name.
StoreOutcome Store::store_file(const FileBuffer& buffer) {
  const StoreLockGuard guard(lock);
  if (!guard.held() || read_directory_to_change() != 0) return StoreOutcome::DIRECTORY_UNREADABLE;
  if (find_entry() == 0) {
    set_slot_letter();
    return write_data_file(buffer);
  }
  if (find_unused_entry() != 0) return StoreOutcome::DIRECTORY_FULL;
  const DirectoryEntry old_entry = directory.entries[current_slot];
  store_entry_name();
  int failure = 0;
  const FileHandle directory_file = write_directory_aside(failure);
  StoreOutcome outcome = StoreOutcome::DIRECTORY_NOT_WRITTEN;
  if (directory_file != NO_FILE) {
    set_slot_letter();
    outcome = write_data_file(buffer);
    if (outcome != StoreOutcome::STORED) {
      files.discard(directory_file);
    } else if (put_directory_in_place(directory_file) != 0) {
      (void)files.remove(data_file());
      outcome = StoreOutcome::DIRECTORY_NOT_WRITTEN;
    }
  }
  if (outcome != StoreOutcome::STORED) directory.entries[current_slot] = old_entry;
  return outcome;
}

KillOutcome Store::kill_entry() {
  const DirectoryEntry old_entry = directory.entries[current_slot];
  blank_entry(current_slot);
  set_slot_letter();
  const int written = write_directory();
  if (written == 0) return files.remove(data_file()) == 0 ? KillOutcome::KILLED : KillOutcome::DATA_NOT_DELETED;
  // -2: the file was made but not written whole, which is a full disk.
  if (written == -2 && files.remove(data_file()) == 0 && write_directory() == 0) return KillOutcome::KILLED;
  directory.entries[current_slot] = old_entry;
  return KillOutcome::DIRECTORY_NOT_WRITTEN;
}

// Files::create puts the new file in place of the old one only at a clean
// close, so every failure here leaves the old data file whole.
StoreOutcome Store::write_data_file(const FileBuffer& buffer) {
  if (buffer.count > buffer.size()) return StoreOutcome::DATA_SHORT;
  const FileHandle file = files.create(data_file());
  if (file == NO_FILE) return StoreOutcome::DATA_NOT_CREATED;
  if (files.write(file, encode_length_word(buffer.count)) != static_cast<int>(LENGTH_WORD_SIZE)) {
    (void)files.close(file);
    return StoreOutcome::LENGTH_SHORT;
  }
  const int written = files.write(file, std::span(buffer.data).first(buffer.count));
  const int closed = files.close(file);
  if (written != buffer.count) return StoreOutcome::DATA_SHORT;
  return closed == 0 ? StoreOutcome::STORED : StoreOutcome::DATA_NOT_PLACED;
}

namespace {

// Reads a data file's length word; false when fewer than two bytes come.
bool read_length_word(Files& files, FileHandle file, std::uint16_t& length) {
  LengthWord word{};
  if (read_up_to(files, file, word) != static_cast<int>(LENGTH_WORD_SIZE)) return false;
  length = decode_length_word(word);
  return true;
}

}  // namespace

LoadOutcome Store::read_data_length(std::uint16_t& length) {
  const FileHandle file = files.open_read(data_file());
  if (file == NO_FILE) return LoadOutcome::NOT_OPENED;
  const bool read = read_length_word(files, file, length);
  (void)files.close(file);
  return read ? LoadOutcome::LOADED : LoadOutcome::LENGTH_SHORT;
}

LoadOutcome Store::read_data_file(FileBuffer& buffer) {
  const FileHandle file = files.open_read(data_file());
  if (file == NO_FILE) return LoadOutcome::NOT_OPENED;
  std::uint16_t length = 0;
  LoadOutcome outcome = LoadOutcome::LOADED;
  if (!read_length_word(files, file, length)) {
    outcome = LoadOutcome::LENGTH_SHORT;
  } else if (length > buffer.size()) {
    outcome = LoadOutcome::TOO_LONG;
  } else if (read_up_to(files, file, std::span(buffer.data).first(length)) != length) {
    outcome = LoadOutcome::DATA_SHORT;
  }
  (void)files.close(file);
  // Nothing of a file that was not read whole, nor of the file before it,
  // can be taken for this one.
  buffer.count = outcome == LoadOutcome::LOADED ? length : 0;
  return outcome;
}

}  // namespace crate
