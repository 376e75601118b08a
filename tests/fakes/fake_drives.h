// Drives for tests: each ready drive is a list of names given by the test
// ("NOTES.DO"), listed in the form and order of the host's directory search,
// or a list of directory search entries in the test's own order (`drives`);
// a drive without a list is not ready.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives.h"

namespace crate::fakes {

class FakeDrives final : public Drives {
 public:
  // Makes the drive ready with these files (8.3 names; others are left out).
  void set_files(int drive, const std::vector<std::string>& names) {
    std::vector<DosDirectoryName>& list = drives[drive];
    list.clear();
    for (const std::string& name : names) {
      const std::size_t dot = name.find('.');
      const std::string base = name.substr(0, dot);
      const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
      if (base.empty() || base.size() > 8 || extension.size() > 3) continue;
      DosDirectoryName entry;
      entry.fill(' ');
      std::transform(base.begin(), base.end(), entry.begin(), upper);
      std::transform(extension.begin(), extension.end(), entry.begin() + 8, upper);
      list.push_back(entry);
    }
    std::sort(list.begin(), list.end());
  }
  void set_not_ready(int drive) { drives.erase(drive); }
  // Makes the drive's entry lead back to the current directory (drive 0).
  void set_current_directory(int drive) { current_directory_drives.insert(drive); }

  bool is_current_directory(int drive) override { return drive == 0 || current_directory_drives.contains(drive); }

  int list(int drive, const std::function<bool(const DosDirectoryName&)>& visit) override {
    ++searches;
    const auto it = drives.find(drive);
    if (it == drives.end()) return -1;
    int visited = 0;
    for (const DosDirectoryName& name : it->second) {
      ++visited;
      if (!visit(name)) break;
    }
    return visited;
  }

  std::map<int, std::vector<DosDirectoryName>> drives;  // each ready drive's entries, in order
  std::set<int> current_directory_drives;               // drives whose entry leads back to the current directory
  int searches = 0;

 private:
  static char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
};

// "REPORT", "TXT" as the directory search gives it: "REPORT  TXT".
inline DosDirectoryName dos_entry(std::string_view name, std::string_view extension) {
  DosDirectoryName entry;
  entry.fill(' ');
  std::copy(name.begin(), name.end(), entry.begin());
  std::copy(extension.begin(), extension.end(), entry.begin() + 8);
  return entry;
}

}  // namespace crate::fakes
