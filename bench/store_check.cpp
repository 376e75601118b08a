/*
 * Inspects a store directory straight from its files and builds file images in the same layout.
 * check_store loads the directory into a StoreImage, has the store's own checker judge it and
 * sorts the findings into a StoreReport. stored_file goes from a name to its slot through slot_of,
 * and from the slot to the data file. Nothing here takes a lock or writes, so a store that changes
 * meanwhile can give a mixed picture.
 */
#include "store_check.h"

#include <cctype>

#include "core/edition.h"
#include "e2e/harness_posix.h"
#include "store/store_check.h"

namespace crate::bench {

namespace fs = std::filesystem;

namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Low byte first: B8 0B gives 3000. The caller must make sure that there are at least two bytes.
unsigned length_word(const std::string& bytes) {
  return static_cast<unsigned char>(bytes[0]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[1])) << 8;
}

std::string padded(const std::string& name) {
  std::string entry = name.substr(0, NAME_SIZE);
  entry.resize(NAME_SIZE, ' ');
  return entry;
}

fs::path directory_path(const fs::path& store, char letter) { return store / (std::string("DIRY") + letter + ".DSK"); }

}  // namespace

// The store's own check, over the files of the directory as they are now.
StoreReport check_store(const fs::path& store) {
  StoreImage image;
  for (const auto& entry : fs::directory_iterator(store)) {
    // is_regular_file follows links, so symlinks need their own test to be left out.
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && upper(name.substr(name.size() - 4)) == ".TMP") {
      image.temporaries.push_back(TemporaryFile{name, false});
    } else if (is_store_file_name(upper(name))) {
      const std::string bytes = e2e::read_file(entry.path());
      // Names are keyed in upper case; of two that differ only in case, emplace keeps the first
      // one met.
      image.files.emplace(upper(name), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
  }
  const CheckReport checked = crate::check_store(image, V3_EDITION.file_buffer_size);
  StoreReport report;
  report.directory_files = checked.directory_files;
  report.data_files = checked.data_files;
  // Findings of other kinds are dropped and do not show in the report.
  for (const StoreFinding& finding : checked.findings) {
    if (finding.kind == Finding::DIRECTORY_DAMAGED || finding.kind == Finding::DATA_DAMAGED) {
      report.problems.push_back(finding.text);
    } else if (finding.kind == Finding::DATA_MISSING) {
      report.missing_data.push_back(finding.text);
    } else if (finding.kind == Finding::TEMPORARY_IN_USE || finding.kind == Finding::TEMPORARY_ABANDONED) {
      ++report.temporary_files;
    }
  }
  return report;
}

int slot_of(const fs::path& store, char letter, const std::string& name) {
  const std::string bytes = e2e::read_file(directory_path(store, letter));
  const std::string wanted = padded(name);
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    // Entries start after the two-byte length word. A truncated file ends the matches early
    // instead of being read past its end.
    const std::size_t at = 2 + static_cast<std::size_t>(slot) * ENTRY_SIZE;
    if (at + NAME_SIZE <= bytes.size() && bytes.compare(at, NAME_SIZE, wanted) == 0) return slot;
  }
  return -1;
}

StoredFile stored_file(const fs::path& store, char letter, const std::string& name) {
  StoredFile file;
  const int slot = slot_of(store, letter, name);
  if (slot < 0) return file;
  file.entry = true;
  // The slot picks the last letter: slot 2 of directory '0' is FILE0C.DSK.
  const fs::path data = store / (std::string("FILE") + letter + static_cast<char>('A' + slot) + ".DSK");
  if (!fs::exists(data)) return file;
  const std::string bytes = e2e::read_file(data);
  file.data = bytes.size() >= 2;
  // substr stops at the end of the file, so a data file cut short yields fewer bytes than its
  // length word says.
  if (file.data) file.bytes = bytes.substr(2, length_word(bytes));
  return file;
}

std::string directory_file(const std::vector<std::string>& names) {
  // The high byte is fixed at 0, so DIRECTORY_FILE_SIZE - 2 must fit in one byte.
  std::string bytes = {static_cast<char>(DIRECTORY_FILE_SIZE - 2), 0};
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    // Unused slots are all spaces; names beyond ENTRY_COUNT are ignored.
    bytes += slot < static_cast<int>(names.size()) ? padded(names[static_cast<std::size_t>(slot)]) : padded("");
    bytes += "\r\n";
  }
  return bytes;
}

std::string data_file(const std::string& bytes) {
  // The length word has 16 bits, so the content may be at most 65535 bytes.
  std::string file = {static_cast<char>(bytes.size() & 0xFF), static_cast<char>(bytes.size() >> 8)};
  return file + bytes;
}

}  // namespace crate::bench
