// What m100 does on the host besides the line and its files (platform/host_file.h):
// keep a load off the files of a store, and show the progress of a transfer
// while its output is a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "m100/options.h"
#include "platform/host_file.h"

namespace crate::m100 {

// Why a loaded file may not be written to the host file `file` ("FILE is a
// file of the store in its directory"), or empty when it may: in a
// directory that holds a store (one of the files of store/store_file_names.h
// there, in any letter case), a file of the store or an entry of its
// servers (is_store_directory_entry: COM1, .COM1.owner, ...) would be
// written over, under that name or where a symbolic link of that name
// leads. Standard output ("-") may be.
std::string store_file_problem(const std::string& file);

// "saving NOTES.DO: 1200 of 2950 bytes (40%)" on standard error, rewritten in
// place; nothing when standard error is not a terminal.
class Progress {
 public:
  // label: "saving NOTES.DO"; an empty one shows nothing.
  explicit Progress(std::string label);

  bool enabled() const { return enabled_; }
  void show(std::size_t done, std::size_t total);
  // Ends the progress line, if one was shown.
  void finish();

 private:
  bool enabled_;
  bool shown_ = false;
  std::string label_;
};

}  // namespace crate::m100
