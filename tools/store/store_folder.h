// The store as a folder of ordinary files, for crate-store mount: what each
// call of a file system (stat, list, open, read, write, close, unlink,
// rename, mkdir, rmdir, truncate, times) does to the store, without FUSE
// itself (store_mount_fuse.cpp hands the kernel's calls to this).
//
// Paths are "/", "/NAME" and "/SUB.SD/NAME". The main directory's entries
// are files under their stored names, and an entry that names a
// sub-directory (a '.' followed by S) is a folder holding its files. A
// stored spreadsheet X.CA also shows, read-only, as X.VC: its VisiCalc text,
// made when it is opened. A name is found as it is stored, or in upper case
// (the Model 100's names are upper case; "notes.do" finds NOTES.DO), and a
// new file takes its name in upper case.
//
// Every change goes through StoreEdits, the code of crate-store's commands,
// under the store lock. A file written through the folder is held in memory
// and stored whole when it is closed (or synced), never in part: a write
// that failed, or a close by a process that a signal is ending, stores
// nothing, and the old file stays as it was. What the store cannot hold is
// refused with an errno and a log line saying why: a name no load can ask
// for EINVAL, a twentieth file ENOSPC, a file over the limit EFBIG, a
// damaged directory EIO, a store that may not be written EACCES or EROFS,
// a store lock held too long EBUSY.
//
// Scratch files of editors and copying programs (a hidden name such as
// .NOTES.DO.swp or rsync's .NOTES.DO.x1Y2z3, a name ending in '~', #NAME#,
// a name of digits such as vim's 4913) are held in memory only, until they
// are renamed to a store name (which stores them) or removed; they never
// reach the store under their own names. A stored file renamed to a scratch
// name (vim's NOTES.DO~) is hidden from the folder but stays in the store
// until the scratch file is removed or renamed on, or the name is stored
// again, so that a mount that ends in between loses nothing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store_edits.h"

namespace crate::store_tool {

struct FolderTime {
  std::int64_t seconds = 0;
  long nanoseconds = 0;
};

struct FolderStat {
  bool directory = false;
  bool writable = true;  // false: a VisiCalc view, or a read-only mount
  std::uint64_t size = 0;
  FolderTime modified;
};

struct FolderEntry {
  std::string name;
  FolderStat stat;
};

struct FolderOptions {
  bool read_only = false;         // --read-only: every change is EROFS
  std::size_t max_file_size = 0;  // the largest store file (--max)
  std::size_t max_scratch_size = 1 << 20;
  std::size_t max_scratch_files = 64;
};

// Where the folder tells why it refused something.
class FolderLog {
 public:
  virtual ~FolderLog() = default;
  virtual void line(std::string_view text) = 0;
};

// How a name is taken when a file is made under it.
enum class NameKind { STORE, SCRATCH, SUBDIRECTORY, INVALID };

// The kind of a new file's name in a directory (main or not): scratch
// patterns first, then the store's rules on the name in upper case; why
// one is invalid goes into `problem`.
NameKind classify_new_name(std::string_view name, bool in_main, std::string& problem);

class StoreFolder {
 public:
  using Handle = std::uint64_t;

  StoreFolder(StoreEdits& edits, const FolderOptions& options, FolderLog& log);

  // Each gives 0 (read and write: the byte count) or -errno.
  int stat(std::string_view path, FolderStat& out);
  int stat_open(Handle handle, FolderStat& out);
  // True when closing the handle can store nothing (a file opened to be
  // read), so that the kernel need not tell of its closes.
  bool needs_no_flush(Handle handle) const;

  int list(std::string_view path, std::vector<FolderEntry>& out);
  int open(std::string_view path, int flags, Handle& handle);
  int create(std::string_view path, int flags, Handle& handle);
  int read(Handle handle, std::uint64_t offset, std::span<std::uint8_t> bytes);
  int write(Handle handle, std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // With a handle, the open file; without, the file at the path.
  int truncate(std::string_view path, const Handle* handle, std::uint64_t size);
  // One descriptor of the handle closed: a changed store file is stored.
  // cut_short: the closing process is being ended by a signal, so what it
  // wrote is not stored.
  int flush(Handle handle, bool cut_short);
  int release(Handle handle);
  int remove(std::string_view path);
  int make_directory(std::string_view path);
  int remove_directory(std::string_view path);
  // flags: RENAME_NOREPLACE, RENAME_EXCHANGE (refused) of renameat2.
  int rename(std::string_view from, std::string_view to, unsigned flags);
  // The modification time a file is to show (nullopt: now), as touch and
  // rsync set it: a stored file's data file takes it.
  int set_times(std::string_view path, const Handle* handle, std::optional<FolderTime> modified);
  // 0 when the path is there (chmod and chown are taken and change nothing).
  int exists(std::string_view path);

 private:
  struct Node;
  struct OpenFile {
    std::shared_ptr<Node> node;
    bool writable = false;
    bool append = false;
  };
  struct Place;  // what a path names

  int resolve(std::string_view path, Place& place);
  int resolve_in(const std::string& directory, std::string_view name, Place& place);
  int entries_of(const std::string& directory, std::vector<ListedEntry>& entries);
  int fail(int error, const std::string& why);
  int edit_failed(const EditResult& result);
  int may_change(std::string_view path);
  int file_to_change(std::string_view path, Place& place);
  int save(Node& node);
  int load(const std::string& directory, const std::string& name, std::vector<std::uint8_t>& bytes);
  int view_bytes(const std::string& directory, const std::string& sheet, std::vector<std::uint8_t>& bytes);
  int kill_shadow(Node& node);
  void unhide(const std::string& key);
  int new_node(const std::string& directory, const std::string& name, NameKind kind, std::shared_ptr<Node>& node);
  Handle add_handle(std::shared_ptr<Node> node, int flags);
  int resize(Node& node, std::uint64_t size);
  std::size_t limit_of(const Node& node) const;
  void apply_times(Node& node);
  std::string data_file_of(const Node& node);
  FolderTime time_of(const std::string& dos_name);
  void forget(const std::shared_ptr<Node>& node);
  void rekey(const std::shared_ptr<Node>& node, const std::string& directory, const std::string& name);
  int rename_directory(const Place& from, const Place& to, const std::string& to_name);

  // A directory's entries, and a data file's length word, kept while the
  // file they were read from is the same (the same inode, size and times:
  // the store replaces a file whole, never rewrites it in place).
  struct Listing {
    struct stat status {};
    std::vector<ListedEntry> entries;
  };
  struct Length {
    struct stat status {};
    int length = -1;
  };
  int directory_file_of(const std::string& directory, std::string& name);
  int length_of(const std::string& data_file, struct stat& status);

  // The times given to folders, with their directory files' status then.
  struct DirectoryTime {
    struct stat status {};
    FolderTime time;
  };
  struct stat directory_status(const std::string& directory);
  FolderTime directory_time(const std::string& directory);

  std::map<std::string, DirectoryTime> directory_times_;
  std::map<std::string, Listing> listings_;
  std::map<std::string, Length> lengths_;
  StoreEdits& edits_;
  FolderOptions options_;
  FolderLog& log_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;  // by "DIRECTORY/NAME"
  std::set<std::string> hidden_;                        // store entries renamed to a scratch name
  std::map<Handle, OpenFile> handles_;
  Handle next_handle_ = 1;
};

}  // namespace crate::store_tool
