// A host file written whole or not at all in the place of the one there:
// what every writer of files in CRATE shares (PosixFiles::create for the
// store and the utility's copy out, write_host_file for the tools).
//
// The name is looked up first (find_write_target). A symbolic link is
// followed, through every link, to the file it leads to, and that file is
// the one written: a link stays a link, and the copy lands where the link
// leads, as cp and curl -o write through one. A link that leads nowhere
// gets the file it names, made new. What the name then leads to is one of:
//   - nothing, or a regular file: replaced whole (begin_replacement): the
//     bytes go to a temporary file beside it (".NAME.PID.N.tmp", in the
//     same directory, so that the rename stays in one file system), which
//     is synced and renamed over it once complete (finish_replacement), and
//     the rename itself synced; a crash, a kill or a full disk leaves the
//     old file or the whole new one, never a truncated one. A regular file
//     is replaced only when the running user may write it (the rename needs
//     only the directory's permission), and its permission bits carry over;
//   - anything else (a device, a FIFO, a directory, a socket, or a file
//     reached through a link of /proc, as /dev/stdout leads to the program's
//     own output): no file to replace. A writer that may write into it (the
//     tools) opens it as it is; PosixFiles refuses it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace crate {

// At most this many links are followed from one name (then ELOOP).
inline constexpr int MAX_LINKS_FOLLOWED = 40;

struct WriteTarget {
  enum class Kind {
    NEW_FILE,      // nothing there yet
    REGULAR_FILE,  // a regular file, to be replaced
    OTHER,         // anything else: written into as it is, or refused
  };
  Kind kind = Kind::NEW_FILE;
  // NEW_FILE and REGULAR_FILE: the directory of the file (a descriptor of
  // its own, which begin_replacement takes over; -1 for OTHER) and its name
  // there.
  int directory_fd = -1;
  std::string name;
  // The path of the file, relative to where the lookup began unless a
  // link's text made it absolute: the path given, or where its links lead.
  std::string path;
  bool through_link = false;  // a symbolic link was followed to get there
};

// Looks up `path` relative to directory_fd (AT_FDCWD: the current
// directory), following symbolic links as said above. 0, or an errno: one
// of the lookup (ENOENT for a directory on the way that is not there,
// EACCES, ELOOP), or EISDIR for a link that leads to a directory by its
// name ("..", "dir/"). On success the caller owns target.directory_fd
// (close_write_target gives it up).
int find_write_target(int directory_fd, const std::string& path, WriteTarget& target);
void close_write_target(WriteTarget& target);

// A replacement under way.
struct Replacement {
  int fd = -1;            // the temporary file, written by the caller
  int directory_fd = -1;  // the directory that holds both, where the rename happens
  std::string temp_name;
  std::string target_name;
  // The file replaced, opened for the test of writing: held open, so that
  // the rename does not free it (the caller closes it; -1: a new file).
  int replaced_fd = -1;
};

// Begins replacing a NEW_FILE or REGULAR_FILE target (it takes over the
// target's directory descriptor, whatever the result). `counter` is the
// writer's count of temporary files, the N of the name: counted on for each
// one, and on past a name that is taken already. 0, or an errno:
// EACCES (or another reason of open) for a regular file the running user
// may not write, EISDIR for any target that is no file to replace, or the
// reason the temporary file cannot be made.
int begin_replacement(WriteTarget& target, unsigned& counter, Replacement& replacement);

// Syncs and closes the temporary file and renames it over the target, then
// syncs the directory. 0, or the errno of the first step that failed: the
// target then stays as it was and the temporary file is removed. The
// replaced file stays open in replaced_fd for the caller.
int finish_replacement(Replacement& replacement);

// Writes all `size` bytes to a descriptor, on past short writes and
// interruptions: 0, or -1 with errno (ENOSPC for a write that took nothing,
// as a full device's does).
int write_whole(int fd, const void* bytes, std::size_t size);

// Gives a replacement up: the temporary file is removed, the target stays as
// it was, and the replaced file is closed.
void abandon_replacement(Replacement& replacement);

}  // namespace crate
