#include "store_check.h"

#include <cctype>

#include "e2e/harness_posix.h"

namespace crate::bench {

namespace fs = std::filesystem;

namespace {

constexpr int ENTRIES = 19;
constexpr int ENTRY_SIZE = 11;
constexpr std::size_t DIRECTORY_FILE_SIZE = 2 + ENTRIES * ENTRY_SIZE;  // 211
constexpr int NAME_SIZE = 9;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

unsigned length_word(const std::string& bytes) {
  return static_cast<unsigned char>(bytes[0]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[1])) << 8;
}

std::string padded(const std::string& name) {
  std::string entry = name.substr(0, NAME_SIZE);
  entry.resize(NAME_SIZE, ' ');
  return entry;
}

fs::path directory_path(const fs::path& store, char letter) {
  return store / (std::string("DIRY") + letter + ".DSK");
}

std::string check_directory(const std::string& bytes) {
  if (bytes.size() != DIRECTORY_FILE_SIZE) return "size " + std::to_string(bytes.size());
  if (length_word(bytes) != DIRECTORY_FILE_SIZE - 2) return "length word " + std::to_string(length_word(bytes));
  for (int slot = 0; slot < ENTRIES; ++slot) {
    const std::size_t end = 2 + static_cast<std::size_t>(slot) * ENTRY_SIZE + NAME_SIZE;
    if (bytes[end] != '\r' || bytes[end + 1] != '\n') return "no CR LF after entry " + std::to_string(slot);
  }
  return {};
}

}  // namespace

StoreReport check_store(const fs::path& store) {
  StoreReport report;
  for (const auto& entry : fs::directory_iterator(store)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    const std::string name = upper(entry.path().filename().string());
    if (name.size() > 4 && name.substr(name.size() - 4) == ".TMP") {
      ++report.temporary_files;
      continue;
    }
    const std::string bytes = e2e::read_file(entry.path());
    if (name.size() == 9 && name.rfind("DIRY", 0) == 0 && name.substr(5) == ".DSK") {
      ++report.directory_files;
      const std::string problem = check_directory(bytes);
      if (!problem.empty()) report.problems.push_back(name + ": " + problem);
      for (int slot = 0; problem.empty() && slot < ENTRIES; ++slot) {
        const char first = bytes[2 + static_cast<std::size_t>(slot) * ENTRY_SIZE];
        const std::string entry_name = bytes.substr(2 + static_cast<std::size_t>(slot) * ENTRY_SIZE, NAME_SIZE);
        const bool subdirectory = name[4] == '0' && entry_name.find(".SD") != std::string::npos;
        if (first == ' ' || subdirectory) continue;
        const std::string data = std::string("FILE") + name[4] + static_cast<char>('A' + slot) + ".DSK";
        if (!fs::exists(store / data)) report.missing_data.push_back(name + " " + entry_name + " (" + data + ")");
      }
    } else if (name.size() == 10 && name.rfind("FILE", 0) == 0 && name.substr(6) == ".DSK") {
      ++report.data_files;
      if (bytes.size() < 2 || bytes.size() != length_word(bytes) + 2u) {
        report.problems.push_back(name + ": " + std::to_string(bytes.size()) + " bytes, length word " +
                                  (bytes.size() < 2 ? std::string("missing") : std::to_string(length_word(bytes))));
      }
    }
  }
  return report;
}

int slot_of(const fs::path& store, char letter, const std::string& name) {
  const std::string bytes = e2e::read_file(directory_path(store, letter));
  const std::string wanted = padded(name);
  for (int slot = 0; slot < ENTRIES; ++slot) {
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
  const fs::path data = store / (std::string("FILE") + letter + static_cast<char>('A' + slot) + ".DSK");
  if (!fs::exists(data)) return file;
  const std::string bytes = e2e::read_file(data);
  file.data = bytes.size() >= 2;
  if (file.data) file.bytes = bytes.substr(2, length_word(bytes));
  return file;
}

std::string directory_file(const std::vector<std::string>& names) {
  std::string bytes = {static_cast<char>(DIRECTORY_FILE_SIZE - 2), 0};
  for (int slot = 0; slot < ENTRIES; ++slot) {
    bytes += slot < static_cast<int>(names.size()) ? padded(names[static_cast<std::size_t>(slot)]) : padded("");
    bytes += "\r\n";
  }
  return bytes;
}

std::string data_file(const std::string& bytes) {
  std::string file = {static_cast<char>(bytes.size() & 0xFF), static_cast<char>(bytes.size() >> 8)};
  return file + bytes;
}

}  // namespace crate::bench
