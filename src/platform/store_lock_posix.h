// The store's lock on the host: an exclusive flock on the store directory
// itself. No file is made for it, so it works in a store that may not be
// written, and no file name can lose it: whatever is removed or put in the
// store directory, every holder locks the same directory. The kernel drops a
// flock when the last descriptor of its open file goes, so a holder that is
// killed never leaves the store locked. Each acquire opens the directory
// anew, so two PosixStoreLock objects exclude each other even within one
// process.
//
// Every program that changes a store directory takes this lock for each
// whole read-modify-write of it.
#pragma once

#include <chrono>
#include <string>

#include "platform/store_lock.h"

namespace crate {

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
  std::string directory_;
  std::chrono::milliseconds wait_;
  int fd_ = -1;
};

}  // namespace crate
