// crate-store mount with libfuse3's high-level interface: each call of the
// kernel goes to the StoreFolder, one at a time (a single-threaded loop), in
// the store directory, which the mount keeps as its current directory.
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "store_folder.h"
#include "store_mount.h"

namespace crate::store_tool {

namespace {

constexpr double CACHE_SECONDS = 0.5;  // what the kernel may keep of names and sizes
constexpr unsigned long NAME_MAX_BYTES = 255;
constexpr unsigned long PF_EXITING_FLAG = 0x4;  // the kernel's flag of a task that is ending

// The folder's log: standard error in the foreground, syslog in the background.
class MountLog final : public FolderLog {
 public:
  void line(std::string_view text) override {
    if (to_syslog) {
      ::syslog(LOG_NOTICE, "%.*s", static_cast<int>(text.size()), text.data());
    } else {
      std::fprintf(stderr, "crate-store: %.*s\n", static_cast<int>(text.size()), text.data());
    }
  }
  bool to_syslog = false;
};

struct Served {
  StoreFolder& folder;
  MountLog& log;
};

Served& served() { return *static_cast<Served*>(fuse_get_context()->private_data); }
StoreFolder& folder() { return served().folder; }

// True when the process is being ended by a signal: the kernel closes its
// files on its way out, and what it was writing is not to be stored. Its
// flags (field 9 of /proc/PID/stat) say it is ending, its exit code (field
// 52) that a signal ends it.
bool ended_by_signal(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(text.substr(name_end + 1));
  std::vector<std::string> after_name;  // from field 3 on
  for (std::string field; fields >> field;) after_name.push_back(field);
  constexpr std::size_t FLAGS = 9 - 3;
  constexpr std::size_t EXIT_CODE = 52 - 3;
  if (after_name.size() <= EXIT_CODE) return false;
  const unsigned long flags = std::strtoul(after_name[FLAGS].c_str(), nullptr, 10);
  const long exit_code = std::strtol(after_name[EXIT_CODE].c_str(), nullptr, 10);
  return (flags & PF_EXITING_FLAG) != 0 && (exit_code & 0x7f) != 0;
}

void fill_stat(const FolderStat& from, struct stat* to) {
  std::memset(to, 0, sizeof *to);
  if (from.directory) {
    to->st_mode = S_IFDIR | (from.writable ? 0755 : 0555);
    to->st_nlink = 2;
  } else {
    to->st_mode = S_IFREG | (from.writable ? 0644 : 0444);
    to->st_nlink = 1;
  }
  to->st_uid = ::getuid();
  to->st_gid = ::getgid();
  to->st_size = static_cast<off_t>(from.size);
  to->st_blksize = 4096;
  to->st_blocks = static_cast<blkcnt_t>((from.size + 511) / 512);
  to->st_mtim = {from.modified.seconds, from.modified.nanoseconds};
  to->st_ctim = to->st_mtim;
  to->st_atim = to->st_mtim;
}

int op_getattr(const char* path, struct stat* to, fuse_file_info* file) {
  FolderStat stat;
  const int result = file != nullptr ? folder().stat_open(file->fh, stat) : folder().stat(path, stat);
  if (result == 0) fill_stat(stat, to);
  return result;
}

// A directory's path is kept with its handle: readdir is not given it.
int op_opendir(const char* path, fuse_file_info* file) {
  if (const int result = folder().exists(path); result != 0) return result;
  file->fh = reinterpret_cast<std::uint64_t>(new std::string(path));
  return 0;
}

int op_releasedir(const char*, fuse_file_info* file) {
  delete reinterpret_cast<std::string*>(file->fh);
  return 0;
}

int op_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* file, fuse_readdir_flags) {
  std::vector<FolderEntry> entries;
  if (const int result = folder().list(*reinterpret_cast<const std::string*>(file->fh), entries); result != 0) {
    return result;
  }
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const FolderEntry& entry : entries) {
    struct stat kind {};
    kind.st_mode = entry.stat.directory ? S_IFDIR : S_IFREG;
    if (fill(buffer, entry.name.c_str(), &kind, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int op_open(const char* path, fuse_file_info* file) {
  StoreFolder::Handle handle = 0;
  const int result = folder().open(path, file->flags, handle);
  if (result == 0) {
    file->fh = handle;
    file->noflush = folder().needs_no_flush(handle) ? 1 : 0;
  }
  return result;
}

int op_create(const char* path, mode_t, fuse_file_info* file) {
  StoreFolder::Handle handle = 0;
  const int result = folder().create(path, file->flags, handle);
  if (result == 0) file->fh = handle;
  return result;
}

int op_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  return folder().read(file->fh, static_cast<std::uint64_t>(offset),
                       std::span(reinterpret_cast<std::uint8_t*>(buffer), size));
}

int op_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  return folder().write(file->fh, static_cast<std::uint64_t>(offset),
                        std::span(reinterpret_cast<const std::uint8_t*>(buffer), size));
}

int op_truncate(const char* path, off_t size, fuse_file_info* file) {
  if (size < 0) return -EINVAL;
  const StoreFolder::Handle handle = file != nullptr ? file->fh : 0;
  return folder().truncate(path != nullptr ? path : "", file != nullptr ? &handle : nullptr,
                           static_cast<std::uint64_t>(size));
}

int op_flush(const char*, fuse_file_info* file) {
  return folder().flush(file->fh, ended_by_signal(fuse_get_context()->pid));
}

int op_fsync(const char*, int, fuse_file_info* file) { return folder().flush(file->fh, false); }

int op_release(const char*, fuse_file_info* file) { return folder().release(file->fh); }

int op_unlink(const char* path) { return folder().remove(path); }
int op_mkdir(const char* path, mode_t) { return folder().make_directory(path); }
int op_rmdir(const char* path) { return folder().remove_directory(path); }
int op_rename(const char* from, const char* to, unsigned int flags) { return folder().rename(from, to, flags); }

// Permissions and owners are the mount's own; a change of them is taken and
// changes nothing, so that cp -p and rsync -a go through.
int op_chmod(const char* path, mode_t, fuse_file_info* file) { return file != nullptr ? 0 : folder().exists(path); }
int op_chown(const char* path, uid_t, gid_t, fuse_file_info* file) {
  return file != nullptr ? 0 : folder().exists(path);
}

int op_utimens(const char* path, const timespec times[2], fuse_file_info* file) {
  const timespec& modified = times[1];
  if (modified.tv_nsec == UTIME_OMIT) return file != nullptr ? 0 : folder().exists(path);
  std::optional<FolderTime> time;
  if (modified.tv_nsec != UTIME_NOW) time = FolderTime{modified.tv_sec, modified.tv_nsec};
  const StoreFolder::Handle handle = file != nullptr ? file->fh : 0;
  return folder().set_times(path != nullptr ? path : "", file != nullptr ? &handle : nullptr, time);
}

int op_statfs(const char*, struct statvfs* to) {
  if (::statvfs(".", to) != 0) return -errno;
  to->f_namemax = NAME_MAX_BYTES;
  return 0;
}

int refuse_link(const char*, const char* to) {
  served().log.line(std::string(to) + ": not made: the store holds no links");
  return -EPERM;
}
int refuse_node(const char* path, mode_t, dev_t) {
  served().log.line(std::string(path) + ": not made: the store holds files and sub-directories only");
  return -EPERM;
}

void* op_init(fuse_conn_info*, fuse_config* config) {
  config->entry_timeout = CACHE_SECONDS;
  config->attr_timeout = CACHE_SECONDS;
  config->negative_timeout = 0;
  // An open file that is removed is given to the folder (which knows it by
  // its handle), not renamed to a hidden name.
  config->hard_remove = 1;
  config->nullpath_ok = 1;
  config->use_ino = 0;
  return fuse_get_context()->private_data;
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.getattr = op_getattr;
  ops.opendir = op_opendir;
  ops.readdir = op_readdir;
  ops.releasedir = op_releasedir;
  ops.open = op_open;
  ops.create = op_create;
  ops.read = op_read;
  ops.write = op_write;
  ops.truncate = op_truncate;
  ops.flush = op_flush;
  ops.fsync = op_fsync;
  ops.release = op_release;
  ops.unlink = op_unlink;
  ops.mkdir = op_mkdir;
  ops.rmdir = op_rmdir;
  ops.rename = op_rename;
  ops.chmod = op_chmod;
  ops.chown = op_chown;
  ops.utimens = op_utimens;
  ops.statfs = op_statfs;
  ops.symlink = refuse_link;
  ops.link = refuse_link;
  ops.mknod = refuse_node;
  ops.init = op_init;
  return ops;
}

// The arguments of fuse_new, freed when it goes.
class FuseArguments {
 public:
  explicit FuseArguments(const std::vector<std::string>& words) {
    for (const std::string& word : words) fuse_opt_add_arg(&args_, word.c_str());
  }
  ~FuseArguments() { fuse_opt_free_args(&args_); }
  FuseArguments(const FuseArguments&) = delete;
  FuseArguments& operator=(const FuseArguments&) = delete;
  fuse_args* get() { return &args_; }

 private:
  fuse_args args_ = FUSE_ARGS_INIT(0, nullptr);
};

int fail(std::ostream& err, const std::string& text) {
  err << "crate-store: " << text << "\n";
  return 1;
}

// The signals that end a mount (SIGTERM, SIGINT, SIGHUP), held from before
// the mount is made until libfuse's handlers are in place: one that comes
// in between (a stop just after the mount appears, a quick Ctrl-C) waits
// for the handler, which ends the loop so that the store is unmounted,
// instead of killing the program with its mount left dead ("Transport
// endpoint is not connected"). The mask the program had comes back at the
// end.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigemptyset(&ending_);
    for (const int ending : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending_, ending);
    ::pthread_sigmask(SIG_BLOCK, &ending_, &before_);
  }
  ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

  // The handlers are in place: what waits is taken now, and what comes later
  // at once (even when the program was started with them blocked).
  void let_through() { ::pthread_sigmask(SIG_UNBLOCK, &ending_, nullptr); }

 private:
  sigset_t ending_{};
  sigset_t before_{};
};

}  // namespace

bool mount_available() { return true; }

int run_mount(const MountOptions& options, StoreLock& lock, std::ostream& err) {
  struct stat point {};
  if (::stat(options.mount_point.c_str(), &point) != 0) {
    return fail(err, "cannot mount on " + options.mount_point + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(point.st_mode)) return fail(err, "cannot mount on " + options.mount_point + ": not a directory");
  std::error_code error;
  if (std::filesystem::equivalent(options.mount_point, ".", error)) {
    return fail(err, "cannot mount the store on its own directory: give another MOUNTPOINT");
  }
  const int store_directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (store_directory < 0) return fail(err, "cannot open the store " + options.store + ": " + std::strerror(errno));

  StoreEdits edits(lock, options.max_file_size);
  MountLog log;
  FolderOptions folder_options;
  folder_options.read_only = options.read_only;
  folder_options.max_file_size = options.max_file_size;
  StoreFolder store_folder(edits, folder_options, log);
  Served context{store_folder, log};

  std::vector<std::string> words = {"crate-store", "-o",
                                    "fsname=crate-store:" + options.store + ",subtype=crate-store,default_permissions" +
                                        (options.read_only ? ",ro" : "")};
  for (const std::string& option : options.fuse_options) {
    words.push_back("-o");
    words.push_back(option);
  }
  FuseArguments arguments(words);
  const fuse_operations ops = operations();
  EndingSignalsHeld signals;
  fuse* const mounted = fuse_new(arguments.get(), &ops, sizeof ops, &context);
  if (mounted == nullptr) {
    ::close(store_directory);
    return fail(err, "cannot mount: the FUSE options were refused");
  }
  if (fuse_mount(mounted, options.mount_point.c_str()) != 0) {
    fuse_destroy(mounted);
    ::close(store_directory);
    return fail(err, "cannot mount on " + options.mount_point +
                         " (it needs /dev/fuse and fusermount3, and a mount point not mounted already)");
  }
  // In the background the daemon's directory is "/": the store is entered
  // again by its descriptor, never by its path (which the mount may cover).
  const bool daemon_ready = fuse_daemonize(options.foreground ? 1 : 0) == 0 && ::fchdir(store_directory) == 0;
  ::close(store_directory);
  if (!daemon_ready) {
    fuse_unmount(mounted);
    fuse_destroy(mounted);
    return fail(err, "cannot run in the background: " + std::string(std::strerror(errno)));
  }
  if (!options.foreground) {
    ::openlog("crate-store", LOG_PID, LOG_USER);
    log.to_syslog = true;
  }
  fuse_session* const session = fuse_get_session(mounted);
  if (fuse_set_signal_handlers(session) != 0) {
    fuse_unmount(mounted);
    fuse_destroy(mounted);
    return fail(err, "cannot mount: the handlers of SIGTERM, SIGINT and SIGHUP could not be set");
  }
  log.line("the store " + options.store + " is mounted on " + options.mount_point);
  signals.let_through();
  const int looped = fuse_loop(mounted);
  fuse_remove_signal_handlers(session);
  fuse_unmount(mounted);
  fuse_destroy(mounted);
  log.line("the store " + options.store + " is unmounted from " + options.mount_point);
  return looped < 0 ? 1 : 0;
}

}  // namespace crate::store_tool
