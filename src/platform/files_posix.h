// DOS files by handle on the host's file system (see files.h for the promise).
//
// A name is checked and put in canonical form by parse_dos_path, so no name
// reaches outside the current directory or a drive's directory. An existing
// host file is matched without regard to case (an exact upper-case match wins
// when several differ only in case); a new file gets the canonical upper-case
// name. A created file is written as file_replacement_posix.h says: to a
// hidden temporary file beside the target, synced and renamed over it at
// close; a short or failed write, a failed sync or close leaves the old file
// and makes close give -1. A name that is a symbolic link is followed, and
// the file it leads to is the one replaced (a store file kept elsewhere
// through a link stays there, as crash-safe as one in the directory); a name
// that leads to anything but a regular file (a device, a FIFO, a directory)
// is refused, never opened. The replaced file stays open until
// release_replaced (or the object goes away), so that freeing it costs the
// close nothing. The rename needs only the directory's permission, so create
// first opens an existing target for writing (without truncating it, under
// the effective user) and refuses one that it cannot open so; the temporary
// file then gets the target's permission bits (rwx for user, group and
// others) exactly.
// At most MAX_OPEN_FILES files are open at once; a file still being created
// when the object goes away is dropped and the old one kept. A program killed
// while it creates a file leaves its temporary file behind; create removes
// those of dead processes from a directory before it writes into it, and the
// programs clear the store's at start with remove_abandoned_temporaries.
#pragma once

#include <sys/stat.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_replacement_posix.h"
#include "platform/files.h"

namespace crate {

inline constexpr int MAX_OPEN_FILES = 8;
// Handles are FIRST_FILE_HANDLE .. FIRST_FILE_HANDLE + MAX_OPEN_FILES - 1, as
// DOS gives its first free handles after the five standard ones.
inline constexpr FileHandle FIRST_FILE_HANDLE = 5;

class PosixFiles final : public Files {
 public:
  PosixFiles() { replaced_.fill(-1); }
  ~PosixFiles() override;
  PosixFiles(const PosixFiles&) = delete;
  PosixFiles& operator=(const PosixFiles&) = delete;

  FileHandle open_read(std::string_view dos_name) override;
  FileHandle create(std::string_view dos_name) override;
  int read(FileHandle file, std::span<std::uint8_t> bytes) override;
  int write(FileHandle file, std::span<const std::uint8_t> bytes) override;
  int close(FileHandle file) override;
  void discard(FileHandle file) override;
  void release_replaced() override;
  int remove(std::string_view dos_name) override;
  bool exists(std::string_view dos_name) override;
  std::int64_t free_bytes() override;
  std::optional<std::string> name_in_current_directory(std::string_view dos_name) override;

  // The host's status of an existing file (matched as open_read matches it),
  // and the setting of its access and modification times (utimensat's
  // two timespecs, UTIME_OMIT and UTIME_NOW included). 0, or -1 with
  // last_error().
  int status_of(std::string_view dos_name, struct stat& status);
  int set_times(std::string_view dos_name, const struct timespec times[2]);

  // The errno of the last call that failed (EROFS, EACCES, ENOSPC, ...), so
  // that a tool can say why; 0 before any failure. A short write counts as
  // ENOSPC.
  int last_error() const { return last_error_; }

 private:
  struct OpenFile {
    int fd = -1;  // created files: the temporary file, replacement.fd
    bool creating = false;
    bool failed = false;  // a write of a created file was short or failed
    Replacement replacement;
  };

  OpenFile* file_of(FileHandle file);
  // Runs call(directory descriptor, host name) on the existing file that a
  // DOS name names; -1 with last_error() when there is none.
  template <typename Call>
  int on_entry(std::string_view dos_name, Call call);
  // Keeps error as last_error() and gives -1 (NO_FILE).
  int failed(int error) {
    last_error_ = error;
    return -1;
  }
  FileHandle free_handle() const;
  void abandon(OpenFile& file);

  std::array<OpenFile, MAX_OPEN_FILES> files_{};
  // Replaced files not given up yet (-1: a free place); one that finds no
  // place is given up at once.
  std::array<int, MAX_OPEN_FILES> replaced_{};
  unsigned temp_counter_ = 0;
  int last_error_ = 0;
};

// Removes from a drive's directory (0: the current directory) the temporary
// files that PosixFiles::create left when its process died before the close:
// regular files named exactly ".NAME.PID.N.tmp", NAME a host name that fits
// 8.3, PID and N decimal numbers, whose process PID no longer exists. Nothing
// else is touched, and a temporary file of a running process stays. Gives the
// number of files removed, or -1 when the directory cannot be read.
int remove_abandoned_temporaries(int drive = 0);

// Makes path the current directory (the store of a server started with
// --store). Gives 0, or -1 with "Can't use the store PATH: REASON" in error.
int enter_directory(const std::string& path, std::string& error);

// Fills `found` with the temporary files of a drive's directory, in sorted
// order, named as remove_abandoned_temporaries names them (regular files
// only). Gives their number, or -1 when the directory cannot be read.
int list_temporaries(int drive, std::vector<TemporaryFile>& found);

// path made absolute against the current directory, so that it names the same
// file after a change of directory; an empty or absolute path as it is.
std::string absolute_path(const std::string& path);

}  // namespace crate
