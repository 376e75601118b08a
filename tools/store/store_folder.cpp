/*
 * Serves path and handle operations on the store as a file system does, answering 0, a count or a
 * negative errno. A path is resolved to a Place, with the files held in memory (nodes_) looked at
 * before the store's listing. Handles lead to a Node that holds a whole file; writes change that
 * memory, and flush stores it through save. A store file renamed to a scratch name stays in the
 * store, hidden (hidden_), until the scratch file is removed or renamed on. Cached listings and
 * lengths count only while the file's status is unchanged.
 */
#include "store_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "captured_file.h"
#include "utility/visicalc_export.h"

namespace crate::store_tool {

namespace {

// The flags of renameat2.
constexpr unsigned RENAME_NOREPLACE_FLAG = 1;
constexpr unsigned RENAME_EXCHANGE_FLAG = 2;
// A stored spreadsheet of this type is shown a second time under VIEW_TYPE, as text converted when
// it is asked for: SALES.CA also gives SALES.VC.
constexpr std::string_view SHEET_TYPE = ".CA";
constexpr std::string_view VIEW_TYPE = ".VC";

// The key of nodes_ and hidden_. The main directory has an empty name, so its NOTES.DO has the key
// "/NOTES.DO". A directory's name holds no slash, which lets kill_shadow split a key at the first
// one.
std::string key_of(const std::string& directory, const std::string& name) { return directory + "/" + name; }

FolderTime now() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return {t.tv_sec, t.tv_nsec};
}

// A name for a log line: bytes outside printable ASCII as \xNN.
std::string shown(std::string_view name) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so that an escape cannot be mistaken for text of the name. A
    // line feed becomes \x0a and a backslash \x5c, and a name cannot break a log line in two.
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      text += c;
    } else {
      text += "\\x";
      text += HEX[byte >> 4];
      text += HEX[byte & 0xF];
    }
  }
  return text;
}

// A folder's name for a store directory in log lines.
std::string directory_shown(const std::string& directory) { return directory.empty() ? "/" : "/" + directory + "/"; }

// The scratch names of editors and copying programs.
bool is_scratch_name(std::string_view name) {
  // Needed before the digit test below, which an empty name would pass. Scratch names are such as
  // .NOTES.swp, NOTES.DO~, #NOTES# and 4913; a lone # is not one, since it would have to be both
  // the first and the last mark.
  if (name.empty()) return false;
  if (name.front() == '.' || name.back() == '~') return true;
  if (name.size() >= 2 && name.front() == '#' && name.back() == '#') return true;
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An entry's name that can stand in a folder: no '/', no NUL, not . or ..
bool showable(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  // Empty parts are dropped, so "/A//B/" gives A and B, and "/" gives none. The parts point into
  // the caller's path and are good only as long as it is.
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The errno that a failed edit is for the user.
int errno_of(const EditResult& result) {
  switch (result.error) {
    case EditError::NONE: return 0;
    case EditError::NOT_FOUND: return ENOENT;
    case EditError::EXISTS: return EEXIST;
    case EditError::FULL: return ENOSPC;
    case EditError::TOO_LARGE: return EFBIG;
    case EditError::DAMAGED: return EIO;
    case EditError::LOCKED: return EBUSY;
    case EditError::NOT_EMPTY: return ENOTEMPTY;
    case EditError::IS_SUBDIRECTORY: return EISDIR;
    case EditError::STORE_FAILED: break;
  }
  // Passes on the host errors that tell the user something to act on. The rest become EIO,
  // including 0 and ENOENT: a store file missing underneath must not look as if the asked name did
  // not exist.
  switch (result.os_error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case EMFILE: return result.os_error;
    default: return EIO;
  }
}

}  // namespace

// The order of the tests decides the kind: scratch names are taken as given before the stored form
// is judged, and in the main directory a sub-directory's name is found before the test for files.
// In a sub-directory such a name just has to pass that test. problem is set for INVALID alone.
NameKind classify_new_name(std::string_view name, bool in_main, std::string& problem) {
  if (!showable(name)) {
    problem = "'" + shown(name) + "' can name no file";
    return NameKind::INVALID;
  }
  if (is_scratch_name(name)) return NameKind::SCRATCH;
  const std::string upper = model100_name(name);
  if (in_main && !stored_name_problem(NameUse::SUBDIRECTORY, upper)) return NameKind::SUBDIRECTORY;
  // Stored names are padded, and the padding is taken off when they are listed, so a blank at the
  // end would be lost and the file would come back under another name.
  if (!upper.empty() && upper.back() == ' ') {
    problem = "the name '" + shown(name) + "' ends in a blank, which a stored name cannot keep";
    return NameKind::INVALID;
  }
  if (const std::optional<std::string> wrong = stored_name_problem(NameUse::LOADABLE, upper)) {
    problem = shown(*wrong);
    return NameKind::INVALID;
  }
  return NameKind::STORE;
}

// A file of the folder held in memory: a store file open for writing, a new
// one not yet stored, a scratch file, or a private copy for reading.
struct StoreFolder::Node {
  std::string directory;  // the store directory: "" or a sub-directory's stored name
  std::string name;       // the stored name, or a scratch file's name as given
  bool scratch = false;
  bool listed = false;  // the store holds an entry of this name
  bool dirty = false;   // its bytes are to be stored
  bool broken = false;  // a write failed, so its bytes are never stored
  bool removed = false;
  // Handles that lead to this node. At the last release a store file's node leaves nodes_, while a
  // scratch file stays there with no handle at all.
  int opens = 0;
  std::vector<std::uint8_t> bytes;
  FolderTime modified;
  bool times_set = false;     // modified was set, to be given to its data file
  // While this is set, removing the scratch file also kills that entry, so it has to be cleared as
  // soon as the entry is stored anew.
  std::string shadow;         // a scratch file's hidden store entry, by key
  bool private_copy = false;  // a reader's copy of a file or a view: never stored, never shared
};

// What a path led to when it was resolved. The entry is a copy of the listing, so a change of the
// store can outdate it. kind NONE has two meanings: with parent_found the name is free and could
// be made, without it there is no directory to make it in.
struct StoreFolder::Place {
  enum Kind { NONE, ROOT, SUBDIRECTORY, FILE, VIEW, NODE } kind = NONE;
  std::string directory;       // the store directory it is in
  std::string name;            // FILE, SUBDIRECTORY: the stored name; NODE: the node's; VIEW: the view's
  std::string sheet;           // VIEW: the stored spreadsheet
  ListedEntry entry;           // FILE, SUBDIRECTORY
  std::shared_ptr<Node> node;  // NODE
  bool parent_found = false;   // the path leads into a directory, where a file could be made
  std::string asked;           // the path's last component as given
  int depth = 0;               // the number of components
};

StoreFolder::StoreFolder(StoreEdits& edits, const FolderOptions& options, FolderLog& log)
    : edits_(edits), options_(options), log_(log) {}

// Logs why and gives the negated errno, so that callers can return it directly. Everyday answers
// such as -ENOENT for a missing name are returned without it, to keep them out of the log.
int StoreFolder::fail(int error, const std::string& why) {
  log_.line(why + " (" + std::strerror(error) + ")");
  return -error;
}

int StoreFolder::edit_failed(const EditResult& result) {
  const int error = errno_of(result);
  return fail(error, result.message);
}

// 0 when the store may be changed; -EROFS or -EACCES, before anything is
// tried, when it may not (a read-only mount says nothing of it).
int StoreFolder::may_change(std::string_view path) {
  if (options_.read_only) return -EROFS;
  struct statvfs disk {};
  // When statvfs itself fails, nothing is concluded from it and the access test decides. Both look
  // at the current directory, which is where the store is.
  if (::statvfs(".", &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0) {
    return fail(EROFS, shown(path) + ": the store is on a disk mounted read-only");
  }
  if (::access(".", W_OK) != 0) return fail(EACCES, shown(path) + ": this user may not write the store directory");
  return 0;
}

namespace {

// Size and modification time alone could miss a change, since set_times can put a time back; the
// inode and the change time show a file that was replaced or touched in between.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

// The directory file of the main directory or of a sub-directory by its
// stored name; -ENOENT for a sub-directory that is not there.
int StoreFolder::directory_file_of(const std::string& directory, std::string& name) {
  if (directory.empty()) {
    name = "DIRY0.DSK";
    return 0;
  }
  std::vector<ListedEntry> main;
  // This calls entries_of for the main directory, which comes back here with an empty name and is
  // answered above, so the recursion ends after one step.
  if (const int listed = entries_of("", main); listed != 0) return listed;
  const auto entry = std::find_if(main.begin(), main.end(),
                                  [&](const ListedEntry& e) { return e.subdirectory && e.name == directory; });
  if (entry == main.end()) return -ENOENT;
  name = entry->directory_file;
  return 0;
}

// The status of the directory file is taken before it is read: a change
// after that gives it another status, and so a new reading next time.
int StoreFolder::entries_of(const std::string& directory, std::vector<ListedEntry>& entries) {
  std::string file;
  struct stat status {};
  // Without a status there is nothing to check a cached listing against, so the directory is then
  // read each time and its old listing is dropped below.
  const bool known = directory_file_of(directory, file) == 0 && edits_.files().status_of(file, status) == 0;
  if (known) {
    const auto cached = listings_.find(directory);
    if (cached != listings_.end() && same_file(cached->second.status, status)) {
      entries = cached->second.entries;
      return 0;
    }
  }
  // The lengths are left out, since each would mean opening a data file; stat reads them one by
  // one, through a cache of their own.
  const EditResult result = edits_.list(directory, entries, false);
  if (!result.ok()) {
    listings_.erase(directory);
    return edit_failed(result);
  }
  if (known) {
    listings_[directory] = Listing{status, entries};
  } else {
    listings_.erase(directory);
  }
  return 0;
}

// A data file's length word, and its status; -1 when it cannot be read.
int StoreFolder::length_of(const std::string& data_file, struct stat& status) {
  // The status is taken before the length is read, so a file replaced in between is read again
  // next time. A length of -1 is kept in the same way, until the file's status changes. The caller
  // also gets the status, for the file's time.
  if (edits_.files().status_of(data_file, status) != 0) return -1;
  const auto cached = lengths_.find(data_file);
  if (cached != lengths_.end() && same_file(cached->second.status, status)) return cached->second.length;
  const int length = edits_.length_of(data_file);
  lengths_[data_file] = Length{status, length};
  return length;
}

int StoreFolder::resolve_in(const std::string& directory, std::string_view name, Place& place) {
  place.directory = directory;
  place.asked = std::string(name);
  place.parent_found = true;
  const std::string asked(name);
  const std::string upper = model100_name(name);
  // Files in memory come before the store's listing, as they may hold newer bytes or not be stored
  // yet. The name is tried as given, then in its stored form, so notes.do finds NOTES.DO.
  for (const std::string& candidate : {asked, upper}) {
    const auto found = nodes_.find(key_of(directory, candidate));
    // A scratch file answers only to its exact name, since it is kept as given and has no stored
    // form.
    if (found != nodes_.end() && (candidate == asked || !found->second->scratch)) {
      place.kind = Place::NODE;
      place.node = found->second;
      place.name = found->second->name;
      return 0;
    }
  }
  std::vector<ListedEntry> entries;
  if (const int listed = entries_of(directory, entries); listed != 0) return listed;
  const auto entry_named = [&](const std::string& wanted) -> const ListedEntry* {
    for (const std::string& candidate : {wanted, model100_name(wanted)}) {
      // A hidden entry now goes under its scratch name, so its old name has to look free; a
      // program can then create a new file there.
      if (hidden_.count(key_of(directory, candidate)) != 0) continue;
      const auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const ListedEntry& e) { return e.name == candidate && showable(e.name); });
      if (it != entries.end()) return &*it;
    }
    return nullptr;
  };
  if (const ListedEntry* entry = entry_named(asked)) {
    place.kind = entry->subdirectory ? Place::SUBDIRECTORY : Place::FILE;
    place.entry = *entry;
    place.name = entry->name;
    return 0;
  }
  // Reached when no stored entry has this name, so a real .VC file wins over the view. For
  // sales.vc the last two letters are exchanged to give sales.CA, which entry_named also tries as
  // SALES.CA. A bare ".VC" is too short to be a view.
  if (upper.size() > VIEW_TYPE.size() && upper.ends_with(VIEW_TYPE)) {
    const std::string sheet = asked.substr(0, asked.size() - 2) + "CA";
    const ListedEntry* entry = entry_named(sheet);
    if (entry != nullptr && !entry->subdirectory) {
      place.kind = Place::VIEW;
      place.sheet = entry->name;
      place.name = entry->name.substr(0, entry->name.size() - 2) + "VC";
      place.entry = *entry;
    }
  }
  return 0;
}

int StoreFolder::resolve(std::string_view path, Place& place) {
  place = Place{};
  const std::vector<std::string_view> parts = components(path);
  place.depth = static_cast<int>(parts.size());
  if (parts.empty()) {
    place.kind = Place::ROOT;
    return 0;
  }
  if (parts.size() == 1) return resolve_in("", parts[0], place);
  // The store has one level of sub-directories, so a deeper path leads nowhere: kind stays NONE
  // and parent_found false, which callers answer with -ENOENT.
  if (parts.size() > 2) return 0;
  Place parent;
  if (const int found = resolve_in("", parts[0], parent); found != 0) return found;
  // A missing first part leaves the place as NONE, for the caller to answer; a first part that is
  // a file is -ENOTDIR at once.
  if (parent.kind != Place::SUBDIRECTORY) {
    place.asked = std::string(parts[1]);
    return parent.kind == Place::NONE ? 0 : -ENOTDIR;
  }
  // The stored name is passed on, not the one in the path, so that a sub-directory asked for in
  // another case gives the same keys.
  return resolve_in(parent.name, parts[1], place);
}

// For a file without a readable status the time is the present, not the zero of an empty struct,
// which would show as 1970.
FolderTime StoreFolder::time_of(const std::string& dos_name) {
  struct stat status {};
  if (dos_name.empty() || edits_.files().status_of(dos_name, status) != 0) return now();
  return {status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

int StoreFolder::load(const std::string& directory, const std::string& name, std::vector<std::uint8_t>& bytes) {
  const EditResult result = edits_.read(StoredPath{directory, name}, bytes);
  return result.ok() ? 0 : edit_failed(result);
}

int StoreFolder::view_bytes(const std::string& directory, const std::string& sheet, std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> stored;
  if (const int loaded = load(directory, sheet, stored); loaded != 0) return loaded;
  // The conversion writes into this captured file and its bytes are taken from there, so the store
  // gains no file. It runs anew for each stat and open of a view.
  CapturedFile converted;
  const FileHandle handle = converted.create("VIEW.VC");
  if (export_visicalc(converted, handle, stored) != 0) {
    return fail(EIO, directory_shown(directory) + shown(sheet) + ": the spreadsheet cannot be converted");
  }
  bytes = converted.bytes();
  return 0;
}

int StoreFolder::stat(std::string_view path, FolderStat& out) {
  Place place;
  if (const int found = resolve(path, place); found != 0) return found;
  out = FolderStat{};
  out.writable = !options_.read_only;
  switch (place.kind) {
    case Place::NONE: return -ENOENT;
    case Place::ROOT:
    case Place::SUBDIRECTORY:
      out.directory = true;
      out.modified = directory_time(place.kind == Place::ROOT ? "" : place.name);
      return 0;
    case Place::FILE: {
      struct stat status {};
      // The size is the length word, not the size of the data file on disk, which also counts the
      // word itself. A word that cannot be read is an error here, as no size could be given for
      // it.
      const int length = length_of(place.entry.data_file, status);
      if (length < 0) {
        return fail(EIO, directory_shown(place.directory) + shown(place.name) + ": its data file " +
                             place.entry.data_file + " cannot be read");
      }
      out.size = static_cast<std::uint64_t>(length);
      out.modified = {status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
      return 0;
    }
    case Place::VIEW: {
      // The size of a view is known only after converting the whole spreadsheet, so even a stat
      // does that work.
      std::vector<std::uint8_t> bytes;
      if (const int made = view_bytes(place.directory, place.sheet, bytes); made != 0) return made;
      out.size = bytes.size();
      out.writable = false;
      out.modified = time_of(place.entry.data_file);
      return 0;
    }
    case Place::NODE:
      // Size and time come from memory, so bytes written but not yet stored already count.
      out.size = place.node->bytes.size();
      out.modified = place.node->modified;
      return 0;
  }
  return -ENOENT;
}

// The status of a directory's file, or none (a sub-directory whose file
// has not been made yet: the main directory's then).
struct stat StoreFolder::directory_status(const std::string& directory) {
  struct stat status {};
  std::string file;
  if (directory_file_of(directory, file) != 0 || edits_.files().status_of(file, status) != 0) {
    // Cleared, since a failed attempt may have left something in it. An inode of 0 then tells
    // directory_time that no status was found.
    status = {};
    if (!directory.empty()) (void)edits_.files().status_of("DIRY0.DSK", status);
  }
  return status;
}

// A folder's time: the one touch or rsync gave it, while its directory file
// is the one it was then; else that file's.
FolderTime StoreFolder::directory_time(const std::string& directory) {
  const struct stat status = directory_status(directory);
  const auto set = directory_times_.find(directory);
  // A time that was set is kept in memory alone. Any change of the directory file gives another
  // status, and the set time no longer counts.
  if (set != directory_times_.end() && same_file(set->second.status, status)) return set->second.time;
  if (status.st_ino == 0) return now();
  return {status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

int StoreFolder::stat_open(Handle handle, FolderStat& out) {
  // Works through the handle, not a path, so it also answers for a file removed or renamed while
  // it is open.
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return -EBADF;
  out = FolderStat{};
  out.writable = !options_.read_only && found->second.writable;
  out.size = found->second.node->bytes.size();
  out.modified = found->second.node->modified;
  return 0;
}

// True for private copies, which are not stored, so closing them leaves nothing for flush to do.
// An unknown handle gives false.
bool StoreFolder::needs_no_flush(Handle handle) const {
  const auto found = handles_.find(handle);
  return found != handles_.end() && found->second.node->private_copy;
}

int StoreFolder::exists(std::string_view path) {
  Place place;
  if (const int found = resolve(path, place); found != 0) return found;
  return place.kind == Place::NONE ? -ENOENT : 0;
}

int StoreFolder::list(std::string_view path, std::vector<FolderEntry>& out) {
  Place place;
  if (const int found = resolve(path, place); found != 0) return found;
  if (place.kind == Place::NONE) return -ENOENT;
  if (place.kind != Place::ROOT && place.kind != Place::SUBDIRECTORY) return -ENOTDIR;
  const std::string directory = place.kind == Place::ROOT ? "" : place.name;
  std::vector<ListedEntry> entries;
  if (const int listed = entries_of(directory, entries); listed != 0) return listed;
  out.clear();
  std::set<std::string> names;
  const auto add = [&](const std::string& name, bool is_directory) {
    // The first to bring a name keeps it. A store file open for writing is both in the listing and
    // in nodes_, and a stored .VC file can share its name with a view; each is shown once.
    if (!names.insert(name).second) return;
    FolderEntry entry;
    entry.name = name;
    entry.stat.directory = is_directory;
    out.push_back(std::move(entry));
  };
  for (const ListedEntry& entry : entries) {
    if (!showable(entry.name) || hidden_.count(key_of(directory, entry.name)) != 0) continue;
    add(entry.name, entry.subdirectory);
  }
  // A second pass, after the stored names are in, so that a view cannot take the place of a stored
  // file of the same name.
  for (const ListedEntry& entry : entries) {
    if (entry.subdirectory || !showable(entry.name) || hidden_.count(key_of(directory, entry.name)) != 0) continue;
    if (entry.name.size() > SHEET_TYPE.size() && model100_name(entry.name).ends_with(SHEET_TYPE)) {
      add(entry.name.substr(0, entry.name.size() - 2) + "VC", false);
    }
  }
  // Adds what the listing cannot know: scratch files, and new files that are not stored yet.
  for (const auto& [key, node] : nodes_) {
    if (node->directory == directory) add(node->name, false);
  }
  return 0;
}

StoreFolder::Handle StoreFolder::add_handle(std::shared_ptr<Node> node, int flags) {
  ++node->opens;
  // Numbers count up and are not used again, so an old handle finds nothing rather than another
  // file. Anything but O_RDONLY counts as writable, O_WRONLY and O_RDWR alike.
  const Handle handle = next_handle_++;
  handles_[handle] = OpenFile{std::move(node), (flags & O_ACCMODE) != O_RDONLY, (flags & O_APPEND) != 0};
  return handle;
}

std::size_t StoreFolder::limit_of(const Node& node) const {
  return node.scratch ? options_.max_scratch_size : options_.max_file_size;
}

int StoreFolder::resize(Node& node, std::uint64_t size) {
  // Compared in 64 bits before the size is narrowed or any memory is taken.
  if (size > limit_of(node)) {
    return fail(EFBIG, directory_shown(node.directory) + shown(node.name) + ": " + std::to_string(size) +
                           " bytes, more than " + (node.scratch ? "a scratch file" : "a server") + " takes (" +
                           std::to_string(limit_of(node)) + ")");
  }
  node.bytes.resize(static_cast<std::size_t>(size));
  node.dirty = true;
  // A new size makes up for an earlier failed write, so the bytes may be stored again. A longer
  // size is filled with zero bytes, and a time set earlier no longer holds, since the contents
  // changed after it.
  node.broken = false;
  node.modified = now();
  node.times_set = false;
  return 0;
}

void StoreFolder::forget(const std::shared_ptr<Node>& node) {
  const auto found = nodes_.find(key_of(node->directory, node->name));
  // Removed only if the key still leads to this very node, since another file may have taken the
  // name. Open handles share the node and keep it alive.
  if (found != nodes_.end() && found->second == node) nodes_.erase(found);
}

void StoreFolder::rekey(const std::shared_ptr<Node>& node, const std::string& directory, const std::string& name) {
  // The old key is worked out from the node's own directory and name, so it has to go before they
  // are changed. Whatever node was under the new key is dropped from the map.
  forget(node);
  node->directory = directory;
  node->name = name;
  nodes_[key_of(directory, name)] = node;
}

void StoreFolder::unhide(const std::string& key) {
  hidden_.erase(key);
  for (auto& [node_key, node] : nodes_) {
    // A scratch file may still point at this entry. If it did after the name was stored anew,
    // removing that scratch file would kill the new file.
    if (node->shadow == key) node->shadow.clear();
  }
}

// The hidden store entry that a removed or replaced scratch file held goes
// now: the file was moved to the scratch name and then given up.
int StoreFolder::kill_shadow(Node& node) {
  if (node.shadow.empty()) return 0;
  // The key "/NOTES.DO" splits into an empty directory and NOTES.DO.
  const std::size_t slash = node.shadow.find('/');
  const StoredPath path{node.shadow.substr(0, slash), node.shadow.substr(slash + 1)};
  const EditResult result = edits_.remove(path);
  // An entry that is already gone is as good as killed. On another error the entry stays hidden
  // and the shadow set, so that removing the file can be tried again.
  if (!result.ok() && result.error != EditError::NOT_FOUND) return edit_failed(result);
  hidden_.erase(node.shadow);
  node.shadow.clear();
  return 0;
}

std::string StoreFolder::data_file_of(const Node& node) {
  std::vector<ListedEntry> entries;
  if (entries_of(node.directory, entries) != 0) return {};
  const auto entry =
      std::find_if(entries.begin(), entries.end(), [&](const ListedEntry& e) { return e.name == node.name; });
  return entry == entries.end() ? std::string() : entry->data_file;
}

void StoreFolder::apply_times(Node& node) {
  // A scratch file has no data file, so its time stays in memory.
  if (!node.times_set || node.scratch) return;
  const std::string data_file = data_file_of(node);
  if (data_file.empty()) return;
  // UTIME_OMIT leaves the time of last access as it is. A failure is passed over, as the bytes
  // themselves are already stored.
  const timespec times[2] = {{0, UTIME_OMIT}, {node.modified.seconds, node.modified.nanoseconds}};
  (void)edits_.files().set_times(data_file, times);
}

int StoreFolder::save(Node& node) {
  // Asked again although open did so: the disk may have become read-only, or the rights been taken
  // away, while the file was open.
  if (const int allowed = may_change(directory_shown(node.directory) + node.name); allowed != 0) return allowed;
  const EditResult result = edits_.put(StoredPath{node.directory, node.name}, node.bytes);
  if (!result.ok()) return edit_failed(result);
  // Cleared after the store took the bytes; when it did not, the file stays dirty and a later
  // flush tries again.
  node.dirty = false;
  node.listed = true;
  unhide(key_of(node.directory, node.name));
  // The time comes last: the data file has just been stored, so a time set on it earlier would be
  // lost.
  apply_times(node);
  return 0;
}

int StoreFolder::open(std::string_view path, int flags, Handle& handle) {
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  Place place;
  if (const int found = resolve(path, place); found != 0) return found;
  switch (place.kind) {
    case Place::NONE: return -ENOENT;
    case Place::ROOT:
    case Place::SUBDIRECTORY: return -EISDIR;
    case Place::VIEW: {
      if (writable) {
        return fail(EACCES, directory_shown(place.directory) + shown(place.name) + " is the VisiCalc text of " +
                                shown(place.sheet) + ", to be read only");
      }
      // Left out of nodes_, so only its handle leads to it. Each open of a view converts the
      // spreadsheet as it then is.
      auto node = std::make_shared<Node>();
      node->directory = place.directory;
      node->name = place.name;
      node->private_copy = true;
      if (const int made = view_bytes(place.directory, place.sheet, node->bytes); made != 0) return made;
      node->modified = time_of(place.entry.data_file);
      handle = add_handle(node, flags);
      return 0;
    }
    case Place::NODE:
      if (writable) {
        if (const int allowed = may_change(path); allowed != 0) return allowed;
        // Emptied in the shared node, so other handles on the file see it at once. An empty node
        // is left alone, or it would be marked dirty for nothing.
        if ((flags & O_TRUNC) != 0 && place.node->bytes.size() != 0) (void)resize(*place.node, 0);
      }
      // Handles on a file held in memory share one node, readers too, so they see each other's
      // writes before anything is stored.
      handle = add_handle(place.node, flags);
      return 0;
    case Place::FILE: {
      if (writable) {
        if (const int allowed = may_change(path); allowed != 0) return allowed;
      }
      auto node = std::make_shared<Node>();
      node->directory = place.directory;
      node->name = place.name;
      node->listed = true;
      // The old bytes are not needed when a writer empties the file. O_TRUNC without write access
      // is passed over, and the file is read as usual.
      if ((flags & O_TRUNC) == 0 || !writable) {
        const EditResult read = edits_.read_entry(place.entry, node->bytes);
        if (!read.ok()) return edit_failed(read);
      }
      struct stat status {};
      (void)length_of(place.entry.data_file, status);
      node->modified = {status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
      // A file open for reading only is a copy of its own: what a writer
      // or a server does meanwhile does not change it under the reader.
      if (!writable) node->private_copy = true;
      if (writable) {
        // An emptied file is dirty from the start, so that closing it without a write stores it
        // empty. Without O_TRUNC, a file that is opened and closed unchanged is not stored again.
        node->dirty = (flags & O_TRUNC) != 0;
        nodes_[key_of(node->directory, node->name)] = node;
      }
      handle = add_handle(node, flags);
      return 0;
    }
  }
  return -ENOENT;
}

int StoreFolder::new_node(const std::string& directory, const std::string& name, NameKind kind,
                          std::shared_ptr<Node>& node) {
  node = std::make_shared<Node>();
  node->directory = directory;
  node->name = name;
  node->modified = now();
  if (kind == NameKind::SCRATCH) {
    const auto scratch_files =
        std::count_if(nodes_.begin(), nodes_.end(), [](const auto& entry) { return entry.second->scratch; });
    // Scratch files live in memory until they are removed or renamed, so their number has a limit
    // as well as their size.
    if (static_cast<std::size_t>(scratch_files) >= options_.max_scratch_files) {
      return fail(ENOSPC, directory_shown(directory) + shown(name) + ": no room for another scratch file (" +
                              std::to_string(options_.max_scratch_files) + " are held)");
    }
    node->scratch = true;
    return 0;
  }
  // Dirty from the start, so that a file created and closed without a write is stored as an empty
  // one.
  node->dirty = true;
  // A hidden entry of this name is still in the store and will be taken over by the put, so no
  // blank entry is needed and the count below is left out.
  node->listed = hidden_.count(key_of(directory, name)) != 0;
  if (node->listed) return 0;
  std::vector<ListedEntry> entries;
  if (const int listed = entries_of(directory, entries); listed != 0) return listed;
  // New files not stored yet will each want an entry too. With two blank entries left and two such
  // files waiting, a third is refused here, rather than at its close, when its bytes would be
  // lost.
  const auto waiting = std::count_if(nodes_.begin(), nodes_.end(), [&](const auto& entry) {
    return !entry.second->scratch && !entry.second->listed && entry.second->directory == directory;
  });
  if (entries.size() + static_cast<std::size_t>(waiting) >= static_cast<std::size_t>(ENTRY_COUNT)) {
    return fail(ENOSPC, directory_shown(directory) + shown(name) + ": the directory holds " +
                            std::to_string(ENTRY_COUNT) + " names already");
  }
  return 0;
}

int StoreFolder::create(std::string_view path, int flags, Handle& handle) {
  if (const int allowed = may_change(path); allowed != 0) return allowed;
  Place place;
  if (const int found = resolve(path, place); found != 0) return found;
  switch (place.kind) {
    case Place::NONE: break;
    case Place::FILE:
    case Place::NODE:
    // An existing file is opened with the same flags, so O_TRUNC still empties it and a view still
    // refuses a writer.
    case Place::VIEW: return open(path, flags, handle);
    case Place::ROOT:
    case Place::SUBDIRECTORY: return -EISDIR;
  }
  if (!place.parent_found) return -ENOENT;
  std::string problem;
  const NameKind kind = classify_new_name(place.asked, place.directory.empty(), problem);
  const std::string shown_path = directory_shown(place.directory) + shown(place.asked);
  if (kind == NameKind::INVALID) return fail(EINVAL, shown_path + ": not stored: " + problem);
  if (kind == NameKind::SUBDIRECTORY) {
    return fail(EINVAL, shown_path + ": not stored: the name of a sub-directory (make one with mkdir)");
  }
  // A store file takes its stored form at once, so notes.do is listed as NOTES.DO; a scratch name
  // stays as given, since its program will ask for exactly that.
  const std::string name = kind == NameKind::STORE ? model100_name(place.asked) : place.asked;
  std::shared_ptr<Node> node;
  if (const int made = new_node(place.directory, name, kind, node); made != 0) return made;
  // The file is now in memory only; the store first hears of it at flush.
  nodes_[key_of(place.directory, name)] = node;
  handle = add_handle(node, flags);
  return 0;
}

int StoreFolder::read(Handle handle, std::uint64_t offset, std::span<std::uint8_t> bytes) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return -EBADF;
  const std::vector<std::uint8_t>& held = found->second.node->bytes;
  // At or past the end there is nothing to read, and the subtraction below cannot go under zero.
  if (offset >= held.size()) return 0;
  const std::size_t count = std::min<std::size_t>(bytes.size(), held.size() - static_cast<std::size_t>(offset));
  std::copy_n(held.begin() + static_cast<std::ptrdiff_t>(offset), count, bytes.begin());
  return static_cast<int>(count);
}

int StoreFolder::write(Handle handle, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const auto found = handles_.find(handle);
  if (found == handles_.end() || !found->second.writable) return -EBADF;
  Node& node = *found->second.node;
  // The end is taken at each write, so two handles that append to the same file do not overwrite
  // each other.
  if (found->second.append) offset = node.bytes.size();
  const std::uint64_t end = offset + bytes.size();
  if (end > limit_of(node)) {
    // The whole file is given up, not just this write, since a file with a part missing would look
    // complete. flush then answers EFBIG until a resize gives the file a new start.
    node.broken = true;  // what was written before is not stored either
    return fail(EFBIG, directory_shown(node.directory) + shown(node.name) + ": not stored: more than " +
                           std::to_string(limit_of(node)) + " bytes, " +
                           (node.scratch ? "the most a scratch file holds" : "the most a server takes"));
  }
  // A write past the end leaves zero bytes in the gap: 5 bytes at offset 10 of a 4-byte file make
  // 15 bytes, with 4 to 9 zero.
  if (end > node.bytes.size()) node.bytes.resize(static_cast<std::size_t>(end));
  std::copy(bytes.begin(), bytes.end(), node.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  node.dirty = true;
  node.modified = now();
  node.times_set = false;
  return static_cast<int>(bytes.size());
}

int StoreFolder::truncate(std::string_view path, const Handle* handle, std::uint64_t size) {
  if (handle != nullptr) {
    const auto found = handles_.find(*handle);
    if (found == handles_.end()) return -EBADF;
    if (!found->second.writable) return -EINVAL;
    // Changed in memory alone; the flush of this handle stores it.
    return resize(*found->second.node, size);
  }
  Place place;
  if (const int found = file_to_change(path, place); found != 0) return found;
  if (place.kind == Place::VIEW) return -EACCES;
  if (place.kind == Place::NODE) return resize(*place.node, size);
  // No handle is open whose flush could store the change, so the file is loaded into a node of its
  // own, resized and saved at once.
  Node node;
  node.directory = place.directory;
  node.name = place.name;
  node.listed = true;
  if (const int loaded = load(place.directory, place.name, node.bytes); loaded != 0) return loaded;
  if (const int resized = resize(node, size); resized != 0) return resized;
  return save(node);
}

int StoreFolder::flush(Handle handle, bool cut_short) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return -EBADF;
  Node& node = *found->second.node;
  // Scratch files reach the store by a rename, not by a close. A removed file must not come back
  // because a program still had it open.
  if (!found->second.writable || node.scratch || node.removed) return 0;
  if (node.broken) return -EFBIG;
  // A handle can be flushed more than once; after a save nothing is dirty, so the next flush
  // writes nothing.
  if (!node.dirty) return 0;
  const std::string shown_path = directory_shown(node.directory) + shown(node.name);
  // A half-written file must not replace the stored one. The bytes stay dirty, so another writer
  // that has the file open can still store them at its own flush.
  if (cut_short) {
    log_.line(shown_path + ": not stored: the program writing it was ended by a signal");
    return 0;
  }
  return save(node);
}

int StoreFolder::release(Handle handle) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return -EBADF;
  // Held here because erasing the handle may drop the last other owner of the node.
  const std::shared_ptr<Node> node = found->second.node;
  handles_.erase(found);
  if (--node->opens > 0) return 0;
  // Nothing is stored here: bytes that no flush could save are given up with the node, and the
  // next open reads the store again. A scratch file stays until it is removed or renamed.
  if (!node->scratch || node->removed) forget(node);
  return 0;
}

// For a change of the file at path: 0 with place a file, a node or a view;
// -errno for what may not be changed or is no file.
int StoreFolder::file_to_change(std::string_view path, Place& place) {
  if (const int allowed = may_change(path); allowed != 0) return allowed;
  if (const int found = resolve(path, place); found != 0) return found;
  if (place.kind == Place::NONE) return -ENOENT;
  if (place.kind == Place::ROOT || place.kind == Place::SUBDIRECTORY) return -EISDIR;
  return 0;
}

int StoreFolder::remove(std::string_view path) {
  Place place;
  if (const int found = file_to_change(path, place); found != 0) return found;
  switch (place.kind) {
    case Place::NONE:
    case Place::ROOT:
    case Place::SUBDIRECTORY: return -EISDIR;
    case Place::VIEW:
      return fail(EACCES, directory_shown(place.directory) + shown(place.name) + " is the VisiCalc text of " +
                              shown(place.sheet) + ": remove that");
    case Place::FILE: {
      const EditResult result = edits_.remove(StoredPath{place.directory, place.name});
      return result.ok() ? 0 : edit_failed(result);
    }
    case Place::NODE: break;
  }
  Node& node = *place.node;
  if (node.scratch) {
    // The scratch file may be a store file that was moved there; its hidden entry goes with it, or
    // it would stay in the store out of sight.
    if (const int killed = kill_shadow(node); killed != 0) return killed;
  } else if (node.listed) {
    const EditResult result = edits_.remove(StoredPath{node.directory, node.name});
    if (!result.ok() && result.error != EditError::NOT_FOUND) return edit_failed(result);
  }
  // Handles may still be open on the node. They go on reading and writing its memory, but this
  // mark keeps their flush from storing it again.
  node.removed = true;
  forget(place.node);
  return 0;
}

int StoreFolder::make_directory(std::string_view path) {
  if (const int allowed = may_change(path); allowed != 0) return allowed;
  Place place;
  if (const int found = resolve(path, place); found != 0) return found;
  if (place.kind != Place::NONE) return -EEXIST;
  if (!place.parent_found) return -ENOENT;
  const std::string shown_path = directory_shown(place.directory) + shown(place.asked);
  // Refused before the name is looked at, since no name would be right in a sub-directory.
  if (!place.directory.empty()) {
    return fail(EPERM, shown_path + ": a sub-directory holds files only (the store has one level of them)");
  }
  const std::string name = model100_name(place.asked);
  if (const std::optional<std::string> wrong = stored_name_problem(NameUse::SUBDIRECTORY, name)) {
    return fail(EINVAL, shown_path + ": " + shown(*wrong));
  }
  const EditResult result = edits_.make_subdirectory(name);
  return result.ok() ? 0 : edit_failed(result);
}

int StoreFolder::remove_directory(std::string_view path) {
  if (const int allowed = may_change(path); allowed != 0) return allowed;
  Place place;
  if (const int found = resolve(path, place); found != 0) return found;
  switch (place.kind) {
    case Place::NONE: return -ENOENT;
    case Place::ROOT: return -EBUSY;
    case Place::SUBDIRECTORY: break;
    default: return -ENOTDIR;
  }
  // Files held in memory for this sub-directory, scratch or not, count as contents. The store does
  // not know them and would find the directory empty.
  const bool holds_scratch = std::any_of(nodes_.begin(), nodes_.end(),
                                         [&](const auto& entry) { return entry.second->directory == place.name; });
  if (holds_scratch) return -ENOTEMPTY;
  const EditResult result = edits_.remove_subdirectory(place.name);
  if (result.error == EditError::NOT_EMPTY) return -ENOTEMPTY;
  return result.ok() ? 0 : edit_failed(result);
}

int StoreFolder::rename_directory(const Place& from, const Place& to, const std::string& to_name) {
  if (to.depth != 1) {
    return fail(EPERM, "/" + shown(from.name) + ": a sub-directory stays in the main directory (one level)");
  }
  if (to.kind != Place::NONE && to.kind != Place::SUBDIRECTORY) return -ENOTDIR;
  std::string name = to.kind == Place::SUBDIRECTORY ? to.name : model100_name(to_name);
  if (const std::optional<std::string> wrong = stored_name_problem(NameUse::SUBDIRECTORY, name)) {
    return fail(EINVAL, "/" + shown(to_name) + ": " + shown(*wrong));
  }
  if (to.kind == Place::SUBDIRECTORY) {
    // An existing target must be empty and is removed first, which frees its name. If the rename
    // after it fails, the target is gone all the same.
    const EditResult removed = edits_.remove_subdirectory(name);
    if (removed.error == EditError::NOT_EMPTY) return -ENOTEMPTY;
    if (!removed.ok()) return edit_failed(removed);
  }
  const EditResult result = edits_.rename(StoredPath{"", from.name}, StoredPath{"", name});
  if (!result.ok()) return edit_failed(result);
  // What the folder holds in memory in that sub-directory goes with it.
  std::vector<std::shared_ptr<Node>> moved;
  // Collected first and rekeyed afterwards, since rekey takes nodes out of nodes_ and puts them
  // in, which would upset this loop.
  for (const auto& [key, node] : nodes_) {
    if (node->directory == from.name) moved.push_back(node);
  }
  for (const std::shared_ptr<Node>& node : moved) rekey(node, name, node->name);
  return 0;
}

int StoreFolder::rename(std::string_view from_path, std::string_view to_path, unsigned flags) {
  if ((flags & RENAME_EXCHANGE_FLAG) != 0) return fail(EINVAL, "an exchange of two names is not offered");
  if (const int allowed = may_change(from_path); allowed != 0) return allowed;
  Place from;
  Place to;
  if (const int found = resolve(from_path, from); found != 0) return found;
  if (const int found = resolve(to_path, to); found != 0) return found;
  if (from.kind == Place::NONE) return -ENOENT;
  if (from.kind == Place::ROOT || to.kind == Place::ROOT) return -EBUSY;
  if (to.kind == Place::NONE && !to.parent_found) return -ENOENT;
  if ((flags & RENAME_NOREPLACE_FLAG) != 0 && to.kind != Place::NONE) return -EEXIST;
  // Both paths lead to the same file, as notes.do and NOTES.DO do, so there is nothing to do.
  // Going on would give up the very file that is being moved.
  if (from.kind == to.kind && from.directory == to.directory && from.name == to.name) return 0;
  if (from.kind == Place::VIEW || to.kind == Place::VIEW) {
    return fail(EACCES, "a VisiCalc view (.VC) is made from its spreadsheet: it is neither moved nor replaced");
  }
  if (from.kind == Place::SUBDIRECTORY) return rename_directory(from, to, to.asked);
  if (to.kind == Place::SUBDIRECTORY) return -EISDIR;

  // The new name, and whether it is a scratch name.
  std::string to_name;
  bool to_scratch = false;
  // A target that exists keeps its own name and kind; a free name is classified as for a new file.
  if (to.kind == Place::NODE) {
    to_name = to.node->name;
    to_scratch = to.node->scratch;
  } else if (to.kind == Place::FILE) {
    to_name = to.name;
  } else {
    std::string problem;
    const NameKind kind = classify_new_name(to.asked, to.directory.empty(), problem);
    const std::string shown_path = directory_shown(to.directory) + shown(to.asked);
    if (kind == NameKind::INVALID) return fail(EINVAL, shown_path + ": not stored: " + problem);
    if (kind == NameKind::SUBDIRECTORY) {
      return fail(EINVAL, shown_path + ": not stored: the name of a sub-directory");
    }
    to_scratch = kind == NameKind::SCRATCH;
    to_name = to_scratch ? to.asked : model100_name(to.asked);
  }
  const std::string from_key = key_of(from.directory, from.name);
  const std::string to_key = key_of(to.directory, to_name);
  const bool from_scratch = from.kind == Place::NODE && from.node->scratch;

  // A scratch file that the new name replaces is given up, with the store
  // entry it held hidden.
  const auto replace_target = [&]() -> int {
    // The store-writing branches call this after the store has taken the change, so that a failure
    // there leaves the target's node as it was. The removed mark keeps handles still open on the
    // old target from storing over the new file.
    if (to.kind != Place::NODE) return 0;
    if (to.node->scratch) {
      if (const int killed = kill_shadow(*to.node); killed != 0) return killed;
    }
    to.node->removed = true;
    forget(to.node);
    return 0;
  };

  if (!from_scratch && !to_scratch) {
    // A store file to a store name.
    if (from.kind == Place::NODE && from.node->dirty && !from.node->broken) {
      if (const int saved = save(*from.node); saved != 0) return saved;
    }
    if (from.kind == Place::NODE && !from.node->listed) {
      // Never stored: it is stored under the new name at its close.
      if (const int replaced = replace_target(); replaced != 0) return replaced;
      rekey(from.node, to.directory, to_name);
      return 0;
    }
    // Renames the stored entry, which is why unsaved bytes were stored first: a move to another
    // directory copies what the store holds.
    const EditResult result = edits_.rename(StoredPath{from.directory, from.name}, StoredPath{to.directory, to_name});
    if (!result.ok()) return edit_failed(result);
    if (const int replaced = replace_target(); replaced != 0) return replaced;
    // If the new name had a hidden entry, it has just been replaced by this file and has to show
    // again.
    unhide(to_key);
    if (from.kind == Place::NODE) rekey(from.node, to.directory, to_name);
    return 0;
  }
  if (!from_scratch) {
    // A store file to a scratch name: hidden in the store until the
    // scratch file is removed or renamed on.
    std::shared_ptr<Node> node = from.kind == Place::NODE ? from.node : nullptr;
    if (node == nullptr) {
      node = std::make_shared<Node>();
      node->listed = true;
      node->modified = time_of(from.entry.data_file);
      // The scratch file is served from memory, so its bytes are loaded now. The store is not
      // changed: for an editor that moves NOTES.DO to NOTES.DO~ and then writes a new NOTES.DO,
      // the old one stays stored until the new one is.
      if (const int loaded = load(from.directory, from.name, node->bytes); loaded != 0) return loaded;
    }
    if (const int replaced = replace_target(); replaced != 0) return replaced;
    // A file that was not stored yet has no entry to hide.
    if (node->listed) {
      hidden_.insert(from_key);
      node->shadow = from_key;
    }
    node->scratch = true;
    node->dirty = false;
    if (from.kind == Place::NODE) forget(node);
    rekey(node, to.directory, to_name);
    return 0;
  }
  Node& node = *from.node;
  if (to_scratch) {
    if (const int replaced = replace_target(); replaced != 0) return replaced;
    // The shadow belongs to the node and moves along, so the hidden entry still goes with the file
    // under its new scratch name.
    rekey(from.node, to.directory, to_name);
    return 0;
  }
  // A scratch file to a store name: stored now, under that name.
  const EditResult result = edits_.put(StoredPath{to.directory, to_name}, node.bytes);
  if (!result.ok()) return edit_failed(result);
  // A copy, because unhide clears the shadow of each node that has this key while it is still
  // comparing with it.
  const std::string shadow = node.shadow;
  // A file that comes back to the name it was moved from: the put has just stored it in that
  // entry, which must be kept. If it goes to another name, the entry it came from is killed, which
  // completes the move.
  if (shadow == to_key) {
    unhide(shadow);
  } else if (const int killed = kill_shadow(node); killed != 0) {
    // The file is already stored under the new name, so this is logged and the rename still
    // succeeds.
    log_.line(directory_shown(to.directory) + shown(to_name) + ": stored, but the file it was moved from stays");
  }
  if (const int replaced = replace_target(); replaced != 0) return replaced;
  unhide(to_key);
  node.scratch = false;
  node.listed = true;
  node.dirty = false;
  node.shadow.clear();
  rekey(from.node, to.directory, to_name);
  // Comes after the rekey and after scratch is cleared, since it passes over scratch files and
  // finds the data file by the node's new directory and name.
  apply_times(node);
  // With no handle open nothing would take the node out later, and it would stand in front of the
  // store's own file from then on.
  if (node.opens == 0) forget(from.node);
  return 0;
}

int StoreFolder::set_times(std::string_view path, const Handle* handle, std::optional<FolderTime> modified) {
  std::shared_ptr<Node> node;
  if (handle != nullptr) {
    const auto found = handles_.find(*handle);
    if (found == handles_.end()) return -EBADF;
    node = found->second.node;
  }
  Place place;
  if (node == nullptr) {
    if (const int found = resolve(path, place); found != 0) return found;
    if (place.kind == Place::NONE) return -ENOENT;
    if (place.kind == Place::ROOT || place.kind == Place::SUBDIRECTORY) {
      const std::string directory = place.kind == Place::ROOT ? "" : place.name;
      // Kept with the status that the directory file has now, so that the next change of the
      // directory voids it. No store file is touched, so this does not ask may_change.
      directory_times_[directory] = DirectoryTime{directory_status(directory), modified.value_or(now())};
      return 0;
    }
    if (place.kind == Place::VIEW) return -EACCES;
    if (place.kind == Place::NODE) node = place.node;
  }
  if (const int allowed = may_change(path); allowed != 0) return allowed;
  const FolderTime time = modified.value_or(now());
  if (node != nullptr) {
    node->modified = time;
    node->times_set = true;
    // Unsaved bytes will be stored anew, which would undo a time set on the data file now; save
    // sets it afterwards.
    if (!node->dirty) apply_times(*node);
    return 0;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, {time.seconds, time.nanoseconds}};
  if (edits_.files().set_times(place.entry.data_file, times) != 0) {
    // Built by hand so that a failed host call is turned into an errno in the same way as a failed
    // edit.
    EditResult result;
    result.error = EditError::STORE_FAILED;
    result.os_error = edits_.files().last_error();
    result.message = directory_shown(place.directory) + shown(place.name) + ": its time cannot be set";
    return edit_failed(result);
  }
  return 0;
}

}  // namespace crate::store_tool
