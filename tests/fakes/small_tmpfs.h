// A small tmpfs of its own for a test, made the current directory: a file
// system that fills up after a few pages, or that is made read-only, for
// what the store does on a full or read-only disk. Mounting needs root (or
// the right to mount); without it mounted() is false and why() says so, and
// the test skips.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace crate::fakes {

class SmallTmpfs {
 public:
  // A tmpfs of `kilobytes` (whole pages of 4 KiB), entered.
  explicit SmallTmpfs(int kilobytes) : old_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "crate-tmpfs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      why_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    path_ = pattern;
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
    if (::mount("crate-test", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a small tmpfs (mounting needs root): ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    std::filesystem::current_path(path_);
  }
  ~SmallTmpfs() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return path_; }

  // Writes `name` until the file system is full: the bytes it took.
  static std::size_t fill(const std::string& name) {
    std::FILE* const file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) return 0;
    std::setvbuf(file, nullptr, _IONBF, 0);
    static const char block[512] = {};
    std::size_t taken = 0;
    while (std::fwrite(block, 1, sizeof block, file) == sizeof block) taken += sizeof block;
    std::fclose(file);
    return taken;
  }
  // Makes the file system read-only (0), or gives -1.
  int make_read_only() {
    const std::string options = "mode=0755";
    return ::mount("crate-test", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options.c_str());
  }

 private:
  std::filesystem::path old_;
  std::filesystem::path path_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace crate::fakes
