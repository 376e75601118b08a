// Holding the store's lock for a scope: every request that reads a directory
// and then writes the store (a save, a kill, a new sub-directory, the
// utility's copy into the store) makes one of these first and reads the
// directory under it. Guards nest: one made while the lock is already held
// (by an outer guard) takes nothing and gives nothing back, so a whole
// operation holds the lock once, from its first read to its last write.
//
// A tool that changes the store from outside the servers takes the lock the
// same way:
//
//   PosixStoreLock lock(store_directory);
//   StoreLockGuard guard(lock);
//   if (!guard.held()) ...;  // another program holds it and does not let go
//   ... read the directory file, change it and the data files ...
#pragma once

#include "platform/store_lock.h"

namespace crate {

class StoreLockGuard {
 public:
  // Takes the lock unless it is held already (see StoreLock::acquire for the
  // wait); held() tells whether the scope may change the store.
  explicit StoreLockGuard(StoreLock& lock);
  ~StoreLockGuard();
  StoreLockGuard(const StoreLockGuard&) = delete;
  StoreLockGuard& operator=(const StoreLockGuard&) = delete;

  [[nodiscard]] bool held() const { return held_; }

 private:
  StoreLock& lock_;
  bool took_;  // this guard took the lock and gives it back
  bool held_;
};

}  // namespace crate
