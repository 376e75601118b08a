// The DOS drives on the host (see drives.h): drive 0 is the current directory,
// drive 1 to 16 the directory that the entry "A:" .. "P:" in the current
// directory leads to.
//
// The search lists the regular files (a symbolic link to one counts) whose
// names fit 8.3 (dos_directory_name), upper-cased and in the byte order of
// their 11-character form; names that differ only in case are listed once.
#pragma once

#include "platform/drives.h"

namespace crate {

class PosixDrives final : public Drives {
 public:
  int list(int drive, const std::function<bool(const DosDirectoryName&)>& visit) override;
  // Compares the device and inode numbers of the drive's directory and ".".
  bool is_current_directory(int drive) override;
};

}  // namespace crate
