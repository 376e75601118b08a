// Reading a store from outside the server, to check it after faults and
// kills (with the store's own check, store/store_check.h), and the stored
// files by name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace crate::bench {

struct StoreReport {
  int directory_files = 0;
  int data_files = 0;
  std::vector<std::string> problems;      // files that are not whole or do not parse
  std::vector<std::string> missing_data;  // entries with no data file
  int temporary_files = 0;                // left behind by a write that was cut short
};

StoreReport check_store(const std::filesystem::path& store);

// The bytes of the stored file `name` in directory `letter` ('0' the main
// one): nullopt when no entry has the name, "" with present=false when the
// entry has no data file.
struct StoredFile {
  bool entry = false;
  bool data = false;
  std::string bytes;
};
StoredFile stored_file(const std::filesystem::path& store, char letter, const std::string& name);

// The slot of `name` in directory `letter`, or -1.
int slot_of(const std::filesystem::path& store, char letter, const std::string& name);

// A whole directory file holding the given names in slots 0, 1, ...
std::string directory_file(const std::vector<std::string>& names);
// A whole data file.
std::string data_file(const std::string& bytes);

}  // namespace crate::bench
