// A Files that keeps the one file created through it in memory, so that
// what the VisiCalc export writes through the seam can go to any host path
// or to standard output. Reading, removing and a second file are refused.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/files.h"

namespace crate::store_tool {

class CapturedFile final : public Files {
 public:
  static constexpr FileHandle HANDLE = 5;

  FileHandle open_read(std::string_view) override { return NO_FILE; }
  FileHandle create(std::string_view) override {
    if (open_ || closed_) return NO_FILE;
    open_ = true;
    return HANDLE;
  }
  int read(FileHandle, std::span<std::uint8_t>) override { return -1; }
  int write(FileHandle file, std::span<const std::uint8_t> bytes) override {
    if (file != HANDLE || !open_) return -1;
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return static_cast<int>(bytes.size());
  }
  int close(FileHandle file) override {
    if (file != HANDLE || !open_) return -1;
    open_ = false;
    closed_ = true;
    return 0;
  }
  void discard(FileHandle file) override {
    if (file != HANDLE || !open_) return;
    open_ = false;
    bytes_.clear();
  }
  int remove(std::string_view) override { return -1; }
  bool exists(std::string_view) override { return false; }

  // What was written, once the file is closed.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  bool open_ = false;
  bool closed_ = false;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace crate::store_tool
