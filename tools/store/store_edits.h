// The store's files read and changed from the host, the one way that both
// crate-store's commands (ls, get, put, rm, mkdir, rmdir) and the mounted
// folder (crate-store mount) go: the servers' own Store code, each change
// under the store lock with its directory read afresh under it, nothing
// written over a damaged directory file.
//
// Every operation gives an EditResult: what went wrong, if anything, in a
// kind that a caller can act on (the folder turns it into an errno), the
// message that crate-store prints, and the errno of the host call that
// failed when a store file could not be read or written. Reads take no lock
// (every store file is replaced whole, never rewritten in place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "names.h"
#include "platform/current_request.h"
#include "platform/file_buffer.h"
#include "platform/files_posix.h"
#include "platform/store_lock.h"
#include "store/store.h"

namespace crate::store_tool {

enum class EditError {
  NONE,
  NOT_FOUND,        // no such file or sub-directory
  EXISTS,           // a new sub-directory's name is there already
  FULL,             // no blank entry for a new name
  TOO_LARGE,        // more bytes than the servers load
  DAMAGED,          // the directory file is damaged, so nothing is changed in it
  LOCKED,           // the store lock could not be had
  NOT_EMPTY,        // a sub-directory to be removed still has data files
  IS_SUBDIRECTORY,  // a file's operation named a sub-directory's entry
  STORE_FAILED,     // a store file could not be read or written (os_error says why)
};

struct EditResult {
  EditError error = EditError::NONE;
  std::string message;  // for "crate-store: MESSAGE"; empty when all went well
  std::string warning;  // something to tell even though it went well (a damaged directory read)
  int os_error = 0;     // errno of the failing host call, with STORE_FAILED

  bool ok() const { return error == EditError::NONE; }
};

// One entry of a listed directory.
struct ListedEntry {
  std::string name;            // as stored, without its padding
  bool subdirectory = false;   // an entry of the main directory that names a sub-directory
  int length = -1;             // the length word of its data file; -1 when it cannot be read
  std::string data_file;       // the data file's DOS name ("FILE0A.DSK")
  std::string directory_file;  // a sub-directory's directory file ("DIRYA.DSK")
};

class StoreEdits {
 public:
  // The store in the current directory, with its lock; files of more than
  // max_file_size bytes are not stored.
  StoreEdits(StoreLock& lock, std::size_t max_file_size);

  // The entries of the main directory (subdirectory empty) or of a
  // sub-directory, in slot order, with the lengths of their data files
  // unless told not to read them. A missing directory file is an empty
  // directory (nothing is written).
  EditResult list(const std::string& subdirectory, std::vector<ListedEntry>& entries, bool with_lengths = true);
  // The length word of a data file (ListedEntry::data_file); -1 when it
  // cannot be read.
  int length_of(const std::string& data_file);
  EditResult read(const StoredPath& path, std::vector<std::uint8_t>& bytes);
  // The same for an entry just listed: its data file read without the
  // directory again.
  EditResult read_entry(const ListedEntry& entry, std::vector<std::uint8_t>& bytes);
  // Stores the bytes under the path's name, replacing a stored file of
  // that name.
  EditResult put(const StoredPath& path, std::span<const std::uint8_t> bytes);
  // Kills a stored file (never a sub-directory's entry of the main directory).
  EditResult remove(const StoredPath& path);
  EditResult make_subdirectory(const std::string& name);
  // Removes a sub-directory that holds no data file.
  EditResult remove_subdirectory(const std::string& name);
  // Gives a stored file (or, in the main directory, a sub-directory) a new
  // name. Within one directory only its entry changes, in one write of the
  // directory file, and a stored file of the new name is replaced (its data
  // file deleted after); from one directory to another the file is stored
  // under the new name and then killed under the old one.
  EditResult rename(const StoredPath& from, const StoredPath& to);

  // "DIRY0.DSK is damaged (WHAT); run crate-store check, then crate-store
  // repair", of the selected directory file.
  std::string damaged_text();

  Store& store() { return store_; }
  PosixFiles& files() { return files_; }

 private:
  EditResult failure(EditError error, std::string message);
  EditResult failure_code(EditError error, const std::string& name, int code);
  EditResult lock_failed();
  EditResult refused(const std::string& name, int code);
  std::string damage_of_selected();
  int select(const std::string& subdirectory, EditResult& result);
  int read_for_change(const std::string& subdirectory, const std::string& name, EditResult& result);
  int load_table(EditResult& result);
  int data_files_of_selected(std::string& first);

  StoreLock& lock_;
  std::size_t max_file_size_;
  PosixFiles files_;
  CurrentRequest request_;
  Store store_{files_, lock_, request_};
  FileBuffer buffer_;
};

// The message of a store that crate-store puts in front of a name
// ("NOTES.DO: PC: Directory Full Error").
std::string code_message(const std::string& name, int code);

}  // namespace crate::store_tool
