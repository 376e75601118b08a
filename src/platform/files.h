// DOS files by handle, on the host's file system.
//
// A DOS name is an 8.3 name, optionally behind a drive prefix ("B:NOTES.TXT").
// Without a prefix it names a file in the current directory; with one, a file
// in the directory of that drive (see Drives). An existing file is found
// without regard to case; a new one is created in upper case. Files are always
// binary: bytes pass unchanged.
//
// A created file is written to a temporary file beside it and takes the place
// of the old one only when it is closed, so a crash, a kill or a full disk
// leaves either the old file or the whole new one, never a truncated one. A
// name that is a symbolic link is followed: the file it leads to is the one
// replaced, and the link stays.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace crate {

using FileHandle = int;
inline constexpr FileHandle NO_FILE = -1;

class Files {
 public:
  virtual ~Files() = default;

  // Opens an existing file for reading; NO_FILE when it cannot be opened.
  virtual FileHandle open_read(std::string_view dos_name) = 0;
  // Creates (or replaces, at close) a file for writing; NO_FILE on failure.
  // An existing file is replaced only when the running user may write that
  // file itself (as DOS refuses to truncate a read-only file); otherwise
  // NO_FILE, and the file stays as it is. A replacement keeps the old file's
  // permission bits.
  virtual FileHandle create(std::string_view dos_name) = 0;
  // Reads up to bytes.size() bytes: the count read, 0 at the end, -1 on error.
  virtual int read(FileHandle file, std::span<std::uint8_t> bytes) = 0;
  // Writes the bytes: the count written (short on a full disk), -1 on error.
  virtual int write(FileHandle file, std::span<const std::uint8_t> bytes) = 0;
  // Closes the file: 0, or -1 when it could not be closed. Closing a created
  // file puts it in place of the old one; if anything written to it was
  // short or failed, or the close fails, the old file stays and -1 is given.
  virtual int close(FileHandle file) = 0;
  // Gives up a file being created: the old file stays as it is and nothing
  // written to this one is kept, as after a close that failed. For a file
  // opened for reading it is a close.
  virtual void discard(FileHandle file) = 0;
  // The old files that closes of created files replaced are given up here:
  // until then each is held open, so that the host's freeing of its space
  // is no part of the close (the server gives them up once a request is
  // answered). Nothing is lost either way: the new file is in place.
  virtual void release_replaced() {}
  // Deletes a file: 0, or -1 when it does not exist or cannot be deleted.
  virtual int remove(std::string_view dos_name) = 0;
  // True when an entry of that name is there, whether or not it can be
  // opened (so that a file that fails to open is never taken for a missing
  // one); also true when the drive's directory cannot be searched.
  virtual bool exists(std::string_view dos_name) = 0;
  // The bytes free for new files in the current directory's file system;
  // -1 when that cannot be told.
  virtual std::int64_t free_bytes() { return -1; }
  // The host name that a file created under dos_name would have in the
  // current directory, when it would land there by a way that the drive
  // does not tell: through a symbolic link of that name that leads there
  // (or its own name, on a drive that is that directory). nullopt when it
  // would land elsewhere or that cannot be told.
  virtual std::optional<std::string> name_in_current_directory(std::string_view /*dos_name*/) { return std::nullopt; }
};

// A temporary file that a created file is written to before it takes the
// place of the old one, as found in a directory.
struct TemporaryFile {
  std::string name;  // the host name
  bool abandoned;    // the process that wrote it no longer exists
};

// Reads until `bytes` is full or the file ends, carrying on after short
// reads: the count read, or -1 when a read fails.
[[nodiscard]] int read_up_to(Files& files, FileHandle file, std::span<std::uint8_t> bytes);

}  // namespace crate
