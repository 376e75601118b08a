// End-to-end tests of crate-store mount: the real program serving a store on
// a mount point of its own, in the foreground with its log in a file, and
// the shell commands that the tests drive through it. A machine whose
// /dev/fuse cannot be opened skips them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness_posix.h"

namespace crate::e2e {

// Why a mount cannot be tried here; empty when it can.
inline std::string fuse_unavailable() {
#ifndef CRATE_HAVE_FUSE
  return "crate-store was built without FUSE (libfuse3-dev was not found)";
#endif
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  ::close(fd);
  if (::access("/bin/fusermount3", X_OK) != 0 && ::access("/usr/bin/fusermount3", X_OK) != 0) {
    return "fusermount3 is not installed (Debian's fuse3)";
  }
  return {};
}

// True while a file system is mounted on the directory (as the mount table
// says: another user's FUSE mount cannot even be looked at).
inline bool is_mount_point(const std::filesystem::path& directory) {
  std::ifstream mounts("/proc/self/mounts");
  const std::string wanted = std::filesystem::absolute(directory).lexically_normal().string();
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string device;
    std::string point;
    if (fields >> device >> point && point == wanted) return true;
  }
  return false;
}

// A shell command run in a directory: `sh -c COMMAND`.
inline ProgramRun shell(const std::filesystem::path& directory, const std::string& command,
                        std::string_view input = {}) {
  return run_program("/bin/sh", {"-c", command}, directory, input);
}

// [RUN_AS...] crate-store mount -f [OPTIONS...] POINT, its standard error in
// LOGS/mount.log. Unmounted and ended when it goes. With a pending signal,
// the program starts with that signal blocked and already sent, as one that
// comes at any moment before the program lets it through.
class MountProcess {
 public:
  MountProcess(const std::filesystem::path& store, const std::filesystem::path& point,
               const std::filesystem::path& logs, const std::vector<std::string>& options = {},
               const std::vector<std::string>& run_as = {}, int pending_signal = 0)
      : point_(point), log_(logs / "mount.log") {
    std::vector<std::string> words = run_as;
    for (const std::string& word : {program_path("crate-store").string(), std::string("mount"), std::string("-f")}) {
      words.push_back(word);
    }
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(point.string());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string log = log_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || err < 0 || ::chdir(store.c_str()) != 0) ::_exit(125);
      ::dup2(in, 0);
      ::dup2(err, 1);
      ::dup2(err, 2);
      if (pending_signal != 0) {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, pending_signal);
        ::sigprocmask(SIG_BLOCK, &held, nullptr);
        ::raise(pending_signal);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~MountProcess() {
    if (running()) (void)stop();
    if (is_mount_point(point_)) (void)shell("/", "fusermount3 -u -z '" + point_.string() + "'");
  }
  MountProcess(const MountProcess&) = delete;
  MountProcess& operator=(const MountProcess&) = delete;

  // Waits until the store is mounted; false when the program ended first or
  // ten seconds passed.
  bool wait_mounted() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (is_mount_point(point_)) return true;
      if (!running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == 0) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  // Waits for the end: the exit status (128 + a signal), -1 after ten seconds.
  int wait_exit() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (running()) {
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }
  int stop() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    return wait_exit();
  }
  void kill_now() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    (void)wait_exit();
  }
  std::string log() const { return read_file(log_); }

 private:
  std::filesystem::path point_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace crate::e2e
