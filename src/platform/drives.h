// The DOS drives A: to P: on the host, and the directory search over them.
//
// Drive 0 is the default drive, the current directory. Drive n (1 = A, ...,
// 16 = P) is the directory that the entry named "A:" ... "P:" in the current
// directory leads to, usually a symbolic link; a drive with no such entry is
// not ready.
#pragma once

#include <array>
#include <functional>

namespace crate {

// One found file: 8 name and 3 extension characters, blank-padded, upper case.
using DosDirectoryName = std::array<char, 11>;

class Drives {
 public:
  virtual ~Drives() = default;

  // Calls visit for each ordinary file of the drive's directory whose name fits
  // 8.3, in a stable sorted order; visit gives false to stop the search.
  // Directories, hidden files and longer names are left out. Gives the number
  // of files visited, or -1 when the drive is not ready.
  virtual int list(int drive, const std::function<bool(const DosDirectoryName&)>& visit) = 0;

  // True when the drive's directory is the current directory itself, where
  // the store lives: drive 0, and a drive whose entry leads back there (the
  // same directory, however it is reached). False for a drive that is not
  // ready or leads elsewhere.
  virtual bool is_current_directory(int drive) = 0;
};

}  // namespace crate
