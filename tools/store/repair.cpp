#include "repair.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "platform/file_buffer.h"
#include "platform/log_sink.h"
#include "platform/files_posix.h"
#include "store/store.h"
#include "store/store_check.h"
#include "store/stored_names.h"
#include "store_image_posix.h"

namespace crate::store_tool {

namespace {

constexpr std::uint16_t REPAIR_BUFFER_SIZE = 0xFFFF;
constexpr int TWO_DIGIT_NUMBERS = 100;

class Repair {
 public:
  Repair(Store& store, Drives& drives, std::size_t largest_loadable, std::ostream& out, std::ostream& err)
      : store_(store),
        files_(store.files),
        drives_(drives),
        largest_loadable_(largest_loadable),
        out_(out),
        err_(err) {}

  int run() {
    if (!read()) return -1;
    for (const StoreFinding& f : findings(Finding::DIRECTORY_DAMAGED)) rewrite_directory(f);
    if (!read()) return -1;
    for (const StoreFinding& f : findings(Finding::DATA_MISSING)) remove_entry(f);
    if (!read()) return -1;
    for (const StoreFinding& f : findings(Finding::NAME_UNADDRESSABLE)) rename_entry(f);
    if (!read()) return -1;
    for (const char letter : lost_subdirectories()) move_file_out_of(letter);
    if (!read()) return -1;
    for (const char letter : lost_subdirectories()) list_subdirectory(letter);
    if (!read()) return -1;
    for (const StoreFinding& f : findings(Finding::DATA_ORPHAN)) list_in_place(f);
    if (!read()) return -1;
    for (const StoreFinding& f : findings(Finding::DATA_ORPHAN)) move_and_list(f);
    if (!read()) return -1;
    for (const StoreFinding& f : findings(Finding::DATA_DAMAGED)) mend_length(f);
    const int removed = remove_abandoned_temporaries();
    if (removed > 0) out_ << removed << " abandoned temporary file(s) removed\n";
    if (!read()) return -1;
    for (const StoreFinding& f : report_.findings) {
      if (f.kind != Finding::TEMPORARY_IN_USE) err_ << "crate-store: not mended: " << f.text << "\n";
    }
    return report_.sound() ? 0 : -1;
  }

 private:
  bool read() {
    StoreImage image;
    if (read_whole_store_image(files_, drives_, image) != 0) {
      err_ << "crate-store: the store's files cannot be read\n";
      return false;
    }
    report_ = check_store(image, largest_loadable_);
    return true;
  }

  std::vector<StoreFinding> findings(Finding kind) const {
    std::vector<StoreFinding> found;
    std::copy_if(report_.findings.begin(), report_.findings.end(), std::back_inserter(found),
                 [&](const StoreFinding& f) { return f.kind == kind; });
    return found;
  }

  void select(char letter) {
    if (letter == MAIN_DIRECTORY_LETTER) store_.select_main_directory();
    else
      store_.set_directory_letter(letter - 'A');
  }

  // The whole file's bytes, or nothing when it cannot be read.
  std::vector<std::uint8_t> file_bytes(const std::string& name) {
    std::vector<std::uint8_t> bytes(LARGEST_STORE_FILE + 1);
    const FileHandle file = files_.open_read(name);
    const int got = file == NO_FILE ? -1 : read_up_to(files_, file, bytes);
    if (file != NO_FILE) (void)files_.close(file);
    bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
    return bytes;
  }

  bool write_table(const std::string& what) {
    if (store_.write_directory() == 0) return true;
    err_ << "crate-store: " << store_.directory_file() << " cannot be written (" << what << ")\n";
    return false;
  }

  // The next LOSTnn name of that type that the loaded table does not hold.
  StoreName next_lost_name(std::string_view type) {
    for (;;) {
      ++lost_number_;
      char base[NAME_SIZE + 1] = {};
      std::snprintf(base, sizeof base, lost_number_ < TWO_DIGIT_NUMBERS ? "LOST%02d" : "LO%04d", lost_number_);
      const StoreName stored = padded_name(std::string(base) + "." + std::string(type));
      store_.request.file_name = stored;
      if (store_.find_entry() != 0) return stored;
    }
  }

  // Names the slot of the loaded table and writes it.
  bool name_slot(int slot, std::string_view type, std::string& given) {
    const StoreName name = next_lost_name(type);
    store_.request.file_name = name;
    store_.current_slot = static_cast<std::int16_t>(slot);
    store_.store_entry_name();
    given = std::string(entry_name(store_.directory.entries[slot]));
    return write_table("a lost file's new name");
  }

  void rewrite_directory(const StoreFinding& damaged) {
    select(damaged.letter);
    store_.directory = salvage_directory(file_bytes(damaged.file));
    const auto names = std::count_if(store_.directory.entries.begin(), store_.directory.entries.end(),
                                     [](const DirectoryEntry& e) { return e[0] != ' '; });
    if (write_table("its repair")) {
      out_ << damaged.file << ": rewritten from what could be read, " << names << " name(s) kept ("
           << damaged.text.substr(damaged.file.size() + 2) << ")\n";
    }
  }

  void remove_entry(const StoreFinding& missing) {
    select(missing.letter);
    if (store_.read_directory() != 0) return;
    store_.blank_entry(missing.slot);
    if (write_table("a name without data")) out_ << missing.text << ": the name is removed\n";
  }

  // A name that no Model 100 or tool can ask for gets a LOSTnn name of the
  // type its entry has: a sub-directory's stays one, a file keeps the type
  // its name gives after the '.' (in any case), a document else.
  void rename_entry(const StoreFinding& unaddressable) {
    select(unaddressable.letter);
    if (store_.read_directory() != 0 || store_.directory.is_blank(unaddressable.slot)) return;
    const std::string old_name(entry_name(store_.directory.entries[unaddressable.slot]));
    const bool subdirectory = unaddressable.file.starts_with("DIRY");
    std::string given;
    if (!name_slot(unaddressable.slot, subdirectory ? "SD" : lost_type(old_name), given)) return;
    out_ << "'" << escaped_text(old_name) << "' (slot " << unaddressable.slot << " of "
         << (unaddressable.letter == MAIN_DIRECTORY_LETTER ? std::string("the main directory")
                                                           : directory_file_name_of(unaddressable.letter))
         << "): a name nothing can ask for: listed as " << given << "\n";
  }

  static std::string_view lost_type(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string type = dot == std::string_view::npos ? "" : model100_name(name.substr(dot + 1, 2));
    for (const std::string_view kept : {"BA", "CO", "CA"}) {
      if (type == kept) return kept;
    }
    return "DO";
  }

  // The sub-directories that files no entry leads to belong to (their main
  // entry may be blank, or their directory file gone).
  std::set<char> lost_subdirectories() const {
    std::set<char> letters;
    for (const StoreFinding& f : report_.findings) {
      const bool orphan = f.kind == Finding::DIRECTORY_ORPHAN || f.kind == Finding::DATA_ORPHAN;
      if (orphan && f.letter != MAIN_DIRECTORY_LETTER) letters.insert(f.letter);
    }
    return letters;
  }

  // Copies a data file to another name: true when the copy is whole and in place.
  bool copy_data_file(const std::string& from, const std::string& to) {
    const std::vector<std::uint8_t> bytes = file_bytes(from);
    const FileHandle file = files_.create(to);
    const bool written = file != NO_FILE && files_.write(file, bytes) == static_cast<int>(bytes.size());
    return file != NO_FILE && files_.close(file) == 0 && written;
  }

  // A file's entry in the main slot that a sub-directory's files belong to
  // moves, with its data file, to a slot of its own, so that the slot can
  // list the sub-directory: the copy first, then the directory, then the
  // old data file goes.
  void move_file_out_of(char letter) {
    const int slot = letter - 'A';
    store_.select_main_directory();
    if (store_.read_directory() != 0 || store_.directory.is_blank(slot)) return;
    // A main entry without a data file of its own that is no name of a
    // sub-directory is the sub-directory's, selected under another name.
    const StoreName name = padded_name(std::string_view(store_.directory.entries[slot].data(), NAME_SIZE));
    const std::string from = data_file_name_of(MAIN_DIRECTORY_LETTER, slot);
    if (names_subdirectory(name) || !files_.exists(from) || store_.find_unused_entry() != 0) return;
    const int target = store_.current_slot;
    const std::string to = data_file_name_of(MAIN_DIRECTORY_LETTER, target);
    if (!copy_data_file(from, to)) {
      err_ << "crate-store: " << to << " cannot be written\n";
      return;
    }
    store_.directory.entries[target] = store_.directory.entries[slot];
    store_.blank_entry(slot);
    if (!write_table("a file moved out of a sub-directory's slot")) return;
    (void)files_.remove(from);
    out_ << "'" << escaped_text(entry_name(store_.directory.entries[target])) << "' (slot " << slot
         << " of the main directory) stood where the entry of " << directory_file_name_of(letter)
         << " belongs: moved to slot " << target << " (" << to << ")\n";
  }

  void list_subdirectory(char letter) {
    store_.select_main_directory();
    if (store_.read_directory() != 0 || !store_.directory.is_blank(letter - 'A')) return;
    std::string given;
    if (!name_slot(letter - 'A', "SD", given)) return;
    out_ << directory_file_name_of(letter) << ": its entry in the main directory was lost: listed as " << given << "\n";
  }

  void list_in_place(const StoreFinding& orphan) {
    select(orphan.letter);
    if (store_.read_directory() != 0 || !store_.directory.is_blank(orphan.slot)) return;
    std::string given;
    if (name_slot(orphan.slot, "DO", given)) out_ << orphan.file << ": listed by no entry: listed as " << given << "\n";
  }

  // A data file under an entry of the main directory that is a
  // sub-directory's goes to a free slot. (In a sub-directory, an orphan
  // under a listed entry is one whose sub-directory no main entry leads to:
  // listing the sub-directory mends it, a copy would not.)
  void move_and_list(const StoreFinding& orphan) {
    if (orphan.letter != MAIN_DIRECTORY_LETTER) return;
    select(orphan.letter);
    if (store_.read_directory() != 0 || store_.find_unused_entry() != 0) return;
    const int slot = store_.current_slot;
    const std::string target = data_file_name_of(orphan.letter, slot);
    if (file_bytes(orphan.file).size() < LENGTH_WORD_SIZE || !copy_data_file(orphan.file, target)) return;
    std::string given;
    if (!name_slot(slot, "DO", given)) return;
    (void)files_.remove(orphan.file);
    out_ << orphan.file << ": under a sub-directory's entry: moved to " << target << ", listed as " << given << "\n";
  }

  // A data file cut short is given the length of what is there.
  void mend_length(const StoreFinding& damaged) {
    if (damaged.bytes_there > damaged.length) return;  // bytes past the end are not ours to take in
    const std::vector<std::uint8_t> bytes = file_bytes(damaged.file);
    FileBuffer buffer(REPAIR_BUFFER_SIZE);
    const std::size_t there = bytes.size() > LENGTH_WORD_SIZE ? bytes.size() - LENGTH_WORD_SIZE : 0;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() - there), there, buffer.data.begin());
    buffer.count = static_cast<std::uint16_t>(there);
    select(damaged.letter);
    store_.current_slot = static_cast<std::int16_t>(damaged.slot);
    store_.set_slot_letter();
    if (store_.write_data_file(buffer) != StoreOutcome::STORED) {
      err_ << "crate-store: " << damaged.file << " cannot be written\n";
      return;
    }
    out_ << damaged.text << ": the length is set to " << there << "\n";
  }

  Store& store_;
  Files& files_;
  Drives& drives_;
  const std::size_t largest_loadable_;
  std::ostream& out_;
  std::ostream& err_;
  CheckReport report_;
  int lost_number_ = 0;
};

}  // namespace

int repair_store(Store& store, Drives& drives, std::size_t largest_loadable, std::ostream& out, std::ostream& err) {
  return Repair(store, drives, largest_loadable, out, err).run();
}

}  // namespace crate::store_tool
