// The store's lock on the host: an exclusive flock on the lock file
// STORE_LOCK_FILE_NAME in the store directory. The file is made (empty) the
// first time the lock is taken and is never removed; its contents mean
// nothing, only the flock does. The kernel drops a flock when the last
// descriptor of its open file goes, so a holder that is killed never leaves
// the store locked. Each acquire opens the file anew, so two PosixStoreLock
// objects exclude each other even within one process.
//
// Every program that changes a store directory takes this lock, with the
// same file name, for each whole read-modify-write of it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/store_lock.h"

namespace crate {

// A hidden name, so that the lock file is never taken for a DOS file or a
// store file.
inline constexpr std::string_view STORE_LOCK_FILE_NAME = ".crate-store.lock";

class PosixStoreLock final : public StoreLock {
 public:
  // The lock of the store in `directory` (the current directory by default,
  // where the servers keep their store), waiting at most `wait` for it.
  explicit PosixStoreLock(std::string directory = ".", std::chrono::milliseconds wait = STORE_LOCK_WAIT);
  ~PosixStoreLock() override;
  PosixStoreLock(const PosixStoreLock&) = delete;
  PosixStoreLock& operator=(const PosixStoreLock&) = delete;

  int acquire() override;
  void release() override;
  bool held() const override { return fd_ >= 0; }

 private:
  int open_lock_file() const;

  std::string path_;
  std::chrono::milliseconds wait_;
  int fd_ = -1;
};

}  // namespace crate
