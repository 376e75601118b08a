/*
 * Checks a store that has been read into memory as a StoreImage and reports what is wrong with its
 * directory and data files. A Checker runs an ordinary Store over ImageFiles and ImageLock, so
 * tables and length words are decoded by the store's own code while nothing can be written. It
 * loads the directory tables first, because whether an entry is a file or a sub-directory depends
 * on other tables, and then compares entries with data files in both directions. The functions at
 * the end build and recognise store file names, rebuild a table from damaged bytes and fill an
 * image from a drive.
 */
#include "store/store_check.h"

#include "store/store_file_names.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "platform/drives.h"
#include "platform/log_sink.h"
#include "platform/store_lock.h"
#include "store/store.h"
#include "store/stored_names.h"

namespace crate {

namespace {

constexpr FileHandle IMAGE_HANDLE = 5;
// Index 0 is the main directory and index 1 + n the sub-directory of main slot n, so the indexes
// run from 0 to 19.
constexpr int DIRECTORY_COUNT = 1 + ENTRY_COUNT;  // the main one and a sub-directory per main slot
constexpr std::size_t DOS_BASE_SIZE = 8;          // of a listed 8.3 name

std::string upper(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// Files over a StoreImage: reading only, one file at a time.
class ImageFiles final : public Files {
 public:
  // The image is held by reference and must outlive this object.
  explicit ImageFiles(const StoreImage& image) : image_(image) {}

  FileHandle open_read(std::string_view dos_name) override {
    // Names are looked up in upper case, so the image's keys have to be in upper case to be found.
    // A second open before the first is closed gives NO_FILE, because there is only one position
    // to keep.
    const auto found = image_.files.find(upper(dos_name));
    if (found == image_.files.end() || open_ != nullptr) return NO_FILE;
    open_ = &found->second;
    position_ = 0;
    return IMAGE_HANDLE;
  }
  FileHandle create(std::string_view) override { return NO_FILE; }
  int read(FileHandle file, std::span<std::uint8_t> bytes) override {
    if (file != IMAGE_HANDLE || open_ == nullptr) return -1;
    // At the end of the file the count is 0, and a request for more than is left gets only what is
    // left. position_ never passes the size, so the subtraction cannot wrap.
    const std::size_t count = std::min(bytes.size(), open_->size() - position_);
    std::copy_n(open_->begin() + static_cast<std::ptrdiff_t>(position_), count, bytes.begin());
    position_ += count;
    return static_cast<int>(count);
  }
  int write(FileHandle, std::span<const std::uint8_t>) override { return -1; }
  int close(FileHandle file) override {
    if (file != IMAGE_HANDLE || open_ == nullptr) return -1;
    open_ = nullptr;
    return 0;
  }
  void discard(FileHandle file) override { (void)close(file); }
  int remove(std::string_view) override { return -1; }
  bool exists(std::string_view dos_name) override { return image_.files.count(upper(dos_name)) != 0; }

 private:
  const StoreImage& image_;
  // Points into the image's own bytes while a file is open; null means that none is.
  const std::vector<std::uint8_t>* open_ = nullptr;
  std::size_t position_ = 0;
};

// The check only reads an image, which no other program changes: its lock
// is always held.
class ImageLock final : public StoreLock {
 public:
  int acquire() override { return 0; }
  void release() override {}
  bool held() const override { return true; }
};

// '0' gives 0, 'A' gives 1 and 'S' gives 19; directory_letter_of is the inverse. Neither checks
// its range.
int directory_index(char letter) { return letter == MAIN_DIRECTORY_LETTER ? 0 : 1 + (letter - 'A'); }
char directory_letter_of(int index) { return index == 0 ? MAIN_DIRECTORY_LETTER : static_cast<char>('A' + index - 1); }

// An entry's name as a message shows it: in quotes, with what is not
// printable escaped, so that no byte of a damaged name reaches a terminal.
std::string quoted_entry(const Directory& directory, int slot) {
  return "'" + escaped_text(entry_name(directory.entries[slot])) + "'";
}

// Takes all nine characters with their padding, the form in which names_subdirectory wants a name.
StoreName name_in(const Directory& directory, int slot) {
  return padded_name(std::string_view(directory.entries[slot].data(), NAME_SIZE));
}

// One directory file: its table as the servers read it, and what is wrong
// with the file as a whole.
struct ReadDirectory {
  Directory table;
  std::string damage;  // empty for a whole file
};

// Gives only the first fault found, or an empty string for a whole file. The size is tested first:
// once it is right, the table was filled from real bytes, and a missing CR LF is a fault of the
// file and not of a short read.
std::string directory_damage(std::span<const std::uint8_t> bytes, const Directory& table) {
  if (bytes.size() != DIRECTORY_FILE_SIZE) {
    return std::to_string(bytes.size()) + " bytes, not " + std::to_string(DIRECTORY_FILE_SIZE);
  }
  if (table.length != DIRECTORY_SIZE) {
    return "length word " + std::to_string(table.length) + ", not " + std::to_string(DIRECTORY_SIZE);
  }
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    if (table.entries[slot][NAME_SIZE] != '\r' || table.entries[slot][NAME_SIZE + 1] != '\n') {
      return "no CR LF after the name in slot " + std::to_string(slot);
    }
  }
  return {};
}

class Checker {
 public:
  Checker(const StoreImage& image, std::size_t largest_loadable)
      : image_(image), largest_loadable_(largest_loadable), files_(image), store_(files_, lock_, request_) {}

  // Every directory is read before any entry is checked, since leads_to_subdirectory consults both
  // the main table and the sub-directory's own. Findings come out in the order of these passes.
  CheckReport run() {
    for (int index = 0; index < DIRECTORY_COUNT; ++index) read_directory_file(index);
    for (int index = 0; index < DIRECTORY_COUNT; ++index) check_entries(index);
    // The letters are taken from fixed places in the name without a length check, so the image may
    // hold only full store file names: FILE0C.DSK gives directory '0' and slot 2.
    for (const auto& [name, bytes] : image_.files) {
      if (name.starts_with("FILE")) check_data_file(name, bytes);
    }
    for (const auto& [name, what] : image_.not_files) {
      const char letter = name[DIRECTORY_LETTER_INDEX];
      // A directory file has no slot of its own, hence -1. The text about the slot is left out for
      // the main directory's file alone, as no main slot leads to that one.
      const int slot = name.starts_with("FILE") ? name[SLOT_LETTER_INDEX] - 'A' : -1;
      add({Finding::NOT_A_FILE, letter, slot, name,
           name + ": " + what + ", not a store file: no server can read it" +
               (name == directory_file_name_of(MAIN_DIRECTORY_LETTER) ? "" : ", and no new entry takes its slot")});
    }
    for (const TemporaryFile& temporary : image_.temporaries) {
      const Finding kind = temporary.abandoned ? Finding::TEMPORARY_ABANDONED : Finding::TEMPORARY_IN_USE;
      add({kind, '0', -1, temporary.name,
           temporary.name + (temporary.abandoned ? ": left by a writer that is gone" : ": being written")});
    }
    return report_;
  }

 private:
  void add(StoreFinding finding) { report_.findings.push_back(std::move(finding)); }

  // Also false when the image has no main directory file; every sub-directory file then counts as
  // an orphan.
  bool main_slot_used(int slot) const { return directories_[0] && !directories_[0]->table.is_blank(slot); }

  // True when the main entry in the slot is a sub-directory's: its name
  // names one, as a kill takes it, or it has no data file of its own but a
  // directory file (a Model 100 may select any name as a sub-directory).
  bool leads_to_subdirectory(int slot) const {
    if (!main_slot_used(slot)) return false;
    if (names_subdirectory(name_in(directories_[0]->table, slot))) return true;
    // For example, an entry WORK in slot 2 is a sub-directory when DIRYC.DSK was read and
    // FILE0C.DSK is absent. With FILE0C.DSK there it is a file, and with neither it is a file
    // whose data is missing.
    return directories_[1 + slot] && image_.files.count(data_file_name_of(MAIN_DIRECTORY_LETTER, slot)) == 0;
  }

  // What stands in the main slot of a sub-directory's files that no entry
  // leads to: "is blank", "holds the file 'A.DO'".
  std::string main_slot_state(int slot) const {
    if (!main_slot_used(slot)) return "is blank";
    return "holds the file " + quoted_entry(directories_[0]->table, slot);
  }

  std::string directory_description(char letter) const {
    if (letter == MAIN_DIRECTORY_LETTER) return "the main directory";
    const int slot = letter - 'A';
    if (!leads_to_subdirectory(slot)) return "the sub-directory of main slot " + std::to_string(slot);
    return "sub-directory " + quoted_entry(directories_[0]->table, slot);
  }

  // Uses load_directory_file and not read_directory, which would try to create a missing file. A
  // directory that is not in the image leaves its place in directories_ empty, and the later
  // passes skip it.
  void read_directory_file(int index) {
    const char letter = directory_letter_of(index);
    const std::string name = directory_file_name_of(letter);
    const auto found = image_.files.find(name);
    if (found == image_.files.end()) return;
    ++report_.directory_files;
    if (letter == MAIN_DIRECTORY_LETTER) store_.select_main_directory();
    else
      store_.set_directory_letter(letter - 'A');
    (void)store_.load_directory_file();  // an image file always opens and reads
    // The table is copied because the next load overwrites the Store's only one.
    directories_[index] = ReadDirectory{store_.directory, directory_damage(found->second, store_.directory)};
    // Damage does not end the check: the entries that could still be read are checked like any
    // others.
    if (!directories_[index]->damage.empty()) {
      add({Finding::DIRECTORY_DAMAGED, letter, -1, name, name + ": " + directories_[index]->damage});
    }
  }

  void check_entries(int index) {
    if (!directories_[index]) return;
    const char letter = directory_letter_of(index);
    // An orphan directory is reported and its entries are checked all the same, so names and
    // missing data in it are still found.
    if (index > 0 && !leads_to_subdirectory(index - 1)) {
      add({Finding::DIRECTORY_ORPHAN, letter, -1, directory_file_name_of(letter),
           directory_file_name_of(letter) + ": slot " + std::to_string(index - 1) +
               " of the main directory, which leads to it, " + main_slot_state(index - 1)});
    }
    const Directory& table = directories_[index]->table;
    for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
      if (table.is_blank(slot)) continue;
      // Only main entries can lead to a sub-directory. One whose name marks it as such gets no
      // finding when its directory file is missing, since read_directory makes that file on first
      // use.
      const bool subdirectory = index == 0 && leads_to_subdirectory(slot);
      if (const auto problem = entry_name_problem(entry_name(table.entries[slot]))) {
        // The finding carries the file that the entry stands for: in main slot 2, DIRYC.DSK for a
        // sub-directory and FILE0C.DSK for a file.
        add({Finding::NAME_UNADDRESSABLE, letter, slot,
             subdirectory ? directory_file_name_of(static_cast<char>('A' + slot)) : data_file_name_of(letter, slot),
             quoted_entry(table, slot) + " (slot " + std::to_string(slot) + " of " + directory_description(letter) +
                 "): the name " + *problem});
      }
      // A main entry that leads to a sub-directory needs no data file.
      if (subdirectory) continue;
      const std::string data = data_file_name_of(letter, slot);
      if (image_.files.count(data) != 0) continue;
      add({Finding::DATA_MISSING, letter, slot, data,
           quoted_entry(table, slot) + " (slot " + std::to_string(slot) + " of " + directory_description(letter) +
               "): no data file " + data});
    }
  }

  // True when an entry lists the data file of this slot as a file.
  bool listed(char letter, int slot) const {
    const int index = directory_index(letter);
    // Entries of a sub-directory that nothing leads to do not count, so its data files are orphans
    // even when its own table names them.
    if (index > 0 && !leads_to_subdirectory(index - 1)) return false;
    if (!directories_[index] || directories_[index]->table.is_blank(slot)) return false;
    // A main data file whose entry has a sub-directory's name is not listed by it, because that
    // entry is never loaded as a file.
    return index > 0 || !leads_to_subdirectory(slot);
  }

  // One file can give two findings, one for its contents and one for having no entry; the second
  // reuses the first's length fields.
  void check_data_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    ++report_.data_files;
    const char letter = name[DIRECTORY_LETTER_INDEX];
    const int slot = name[SLOT_LETTER_INDEX] - 'A';
    StoreFinding finding{Finding::DATA_DAMAGED, letter, slot, name, {}};
    if (letter == MAIN_DIRECTORY_LETTER) store_.select_main_directory();
    else
      store_.set_directory_letter(letter - 'A');
    // The slot comes from the file name and not from a search, and must be set before
    // set_slot_letter puts its letter into the template.
    store_.current_slot = static_cast<std::int16_t>(slot);
    store_.set_slot_letter();
    std::uint16_t length = 0;
    if (store_.read_data_length(length) != LoadOutcome::LOADED) {
      finding.text = name + ": " + std::to_string(bytes.size()) + " byte(s), no whole length word";
    } else {
      finding.length = length;
      // Cannot wrap, since a length word read whole means at least two bytes. A file of 12 bytes
      // has 10 here, so a length word of 20 or of 8 is damage alike.
      finding.bytes_there = bytes.size() - LENGTH_WORD_SIZE;
      if (finding.bytes_there != length) {
        finding.text = name + ": length word " + std::to_string(length) + ", " + std::to_string(finding.bytes_there) +
                       " bytes after it";
      } else if (length > largest_loadable_) {
        // Reached only when the length word agrees with the file: the data is whole, just too big
        // to load.
        finding.kind = Finding::DATA_TOO_LONG;
        finding.text = name + ": " + std::to_string(length) + " bytes, more than a server loads (" +
                       std::to_string(largest_loadable_) + ")";
      }
    }
    // Added as a copy, because the same finding may be changed and added again below.
    if (!finding.text.empty()) add(finding);
    if (listed(letter, slot)) return;
    finding.kind = Finding::DATA_ORPHAN;
    finding.text = name + ": no entry of " + directory_description(letter) + " lists it";
    // When the main slot holds a plain file, that is the better reason to give: the whole
    // sub-directory is out of reach, not just this file.
    if (letter != MAIN_DIRECTORY_LETTER && main_slot_used(letter - 'A') && !leads_to_subdirectory(letter - 'A')) {
      finding.text = name + ": slot " + std::to_string(letter - 'A') + " of the main directory, which leads to it, " +
                     main_slot_state(letter - 'A');
    }
    add(finding);
  }

  const StoreImage& image_;
  const std::size_t largest_loadable_;
  // The order of these members matters: store_ is built from references to the three before it, so
  // they must be declared first.
  ImageFiles files_;
  ImageLock lock_;
  CurrentRequest request_;
  Store store_;
  std::array<std::optional<ReadDirectory>, DIRECTORY_COUNT> directories_{};
  CheckReport report_;
};

// "FILE0A  DSK" as "FILE0A.DSK".
std::string listed_name(const DosDirectoryName& found) {
  std::string base(found.data(), DOS_BASE_SIZE);
  std::string extension(found.data() + DOS_BASE_SIZE, found.size() - DOS_BASE_SIZE);
  // For an all-blank part the search gives npos, and npos + 1 is 0, so the whole part is erased.
  base.erase(base.find_last_not_of(' ') + 1);
  extension.erase(extension.find_last_not_of(' ') + 1);
  return extension.empty() ? base : base + "." + extension;
}

// The table that the store's own reading makes of a directory file's bytes.
Directory read_table(std::span<const std::uint8_t> bytes) {
  StoreImage image;
  image.files.emplace(directory_file_name_of(MAIN_DIRECTORY_LETTER),
                      std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  ImageFiles files(image);
  ImageLock lock;
  CurrentRequest request;
  Store store(files, lock, request);
  store.select_main_directory();
  (void)store.load_directory_file();
  return store.directory;
}

}  // namespace

// The largest_loadable argument is the most data bytes a server can load; a file of exactly that
// length gives no finding.
CheckReport check_store(const StoreImage& image, std::size_t largest_loadable) {
  return Checker(image, largest_loadable).run();
}

// Empty when the file is whole.
std::string directory_file_damage(std::span<const std::uint8_t> bytes) {
  return directory_damage(bytes, read_table(bytes));
}

Directory salvage_directory(std::span<const std::uint8_t> bytes) {
  // Read as if the length word were right, so that no entry that is there
  // is left out.
  std::vector<std::uint8_t> whole(bytes.begin(), bytes.end());
  // Makes room for the length word when the file has fewer than two bytes.
  whole.resize(std::max(whole.size(), LENGTH_WORD_SIZE));
  const LengthWord word = encode_length_word(DIRECTORY_SIZE);
  std::copy(word.begin(), word.end(), whole.begin());
  Directory table = read_table(whole);
  const std::size_t entry_bytes = bytes.size() > LENGTH_WORD_SIZE ? bytes.size() - LENGTH_WORD_SIZE : 0;
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    // An entry is kept only when all nine name characters were in the file, counted from the
    // original bytes. With 30 bytes, 28 belong to entries: slot 1 needs 20 and stays, slot 2 needs
    // 31 and is blanked, so no half name is taken for a real one. A lost CR LF does not cost an
    // entry; it is put back here.
    const bool name_there = entry_bytes >= static_cast<std::size_t>(slot * ENTRY_SIZE + NAME_SIZE);
    if (!name_there) table.entries[slot].fill(' ');
    table.entries[slot][NAME_SIZE] = '\r';
    table.entries[slot][NAME_SIZE + 1] = '\n';
  }
  return table;
}

// A file that another program is still writing is normal, so it alone does not make a store
// unsound. No findings at all is sound too.
bool CheckReport::sound() const {
  return std::all_of(findings.begin(), findings.end(),
                     [](const StoreFinding& f) { return f.kind == Finding::TEMPORARY_IN_USE; });
}

int CheckReport::count(Finding kind) const {
  return static_cast<int>(
      std::count_if(findings.begin(), findings.end(), [&](const StoreFinding& f) { return f.kind == kind; }));
}

// Directory '0' and slot 2 give FILE0C.DSK. The slot must be from 0 to 18; it is not checked.
std::string data_file_name_of(char letter, int slot) {
  NameTemplate name{"FILE??.DSK"};
  name[DIRECTORY_LETTER_INDEX] = letter;
  name[SLOT_LETTER_INDEX] = static_cast<char>('A' + slot);
  return std::string(template_name(name));
}

std::string directory_file_name_of(char letter) {
  NameTemplate name{"DIRY?.DSK"};
  name[DIRECTORY_LETTER_INDEX] = letter;
  return std::string(template_name(name));
}

// Accepts exactly the names the two functions above can build, in upper case. The size is compared
// first so that the letters can be indexed, and then the name is rebuilt from its letters and
// compared whole. '0' is a directory letter but not a slot letter, so FILEA0.DSK is refused.
bool is_store_file_name(const std::string& name) {
  const auto directory_letter = [](char c) {
    return c == MAIN_DIRECTORY_LETTER || (c >= 'A' && c < 'A' + ENTRY_COUNT);
  };
  const auto slot_letter = [](char c) { return c >= 'A' && c < 'A' + ENTRY_COUNT; };
  if (name.size() == directory_file_name_of('0').size()) {
    return directory_letter(name[DIRECTORY_LETTER_INDEX]) &&
           name == directory_file_name_of(name[DIRECTORY_LETTER_INDEX]);
  }
  if (name.size() != data_file_name_of('0', 0).size()) return false;
  return directory_letter(name[DIRECTORY_LETTER_INDEX]) && slot_letter(name[SLOT_LETTER_INDEX]) &&
         name == data_file_name_of(name[DIRECTORY_LETTER_INDEX], name[SLOT_LETTER_INDEX] - 'A');
}

bool holds_store_files(Drives& drives) {
  bool found = false;
  (void)drives.list(0, [&](const DosDirectoryName& name) {
    // Each name overwrites found, so the listing has to end at the first match; returning false
    // asks for that. A listing that fails before a match counts as no store.
    found = is_store_directory_file(listed_name(name));
    return !found;
  });
  return found;
}

// Fills only image.files and leaves the image's other lists alone. A failed listing leaves the
// image as it was, but a file that cannot be opened or read gives -1 with image.files partly
// filled, so the image must not be used after -1.
int read_store_image(Files& files, Drives& drives, StoreImage& image) {
  std::vector<std::string> names;
  if (drives.list(0, [&](const DosDirectoryName& found) {
        const std::string name = listed_name(found);
        if (is_store_file_name(name)) names.push_back(name);
        return true;
      }) < 0) {
    return -1;
  }
  image.files.clear();
  for (const std::string& name : names) {
    const FileHandle file = files.open_read(name);
    if (file == NO_FILE) return -1;
    // One byte more than the largest store file, so that a longer one still shows as too long
    // without being read to its end.
    std::vector<std::uint8_t> bytes(LARGEST_STORE_FILE + 1);
    const int got = read_up_to(files, file, bytes);
    (void)files.close(file);
    // Tested after the close, so that a failed read leaves no handle open.
    if (got < 0) return -1;
    bytes.resize(static_cast<std::size_t>(got));
    image.files.emplace(name, std::move(bytes));
  }
  return 0;
}

}  // namespace crate
