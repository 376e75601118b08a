// The store's lock: one exclusive lock per store directory, shared by every
// program that changes that store (crate3-com1, crate3-com2, crate1, and the
// host-side store tools), so that two of them never read and rewrite a
// directory file at the same time.
//
// A change of the store takes the lock, reads the directory file afresh,
// changes it and its data files, and gives the lock back; nothing read before
// the lock was taken may decide what is written. Only changes take it: a
// listing, a load, a size or the selection of a sub-directory that is there
// reads without it (every store file is replaced whole, never rewritten in
// place). The lock belongs to the holder's process: when the process ends,
// however it ends, the lock is free again. It is not recursive;
// StoreLockGuard (store/store_lock_guard.h) is the way to take it, and nests.
#pragma once

#include <chrono>
#include <string>

namespace crate {

// How long a change waits for another holder before it gives up: changes
// hold the lock for a few milliseconds, so only a holder that hangs is
// waited for this long.
inline constexpr std::chrono::milliseconds STORE_LOCK_WAIT{5000};

class StoreLock {
 public:
  virtual ~StoreLock() = default;

  // Takes the lock, waiting while another holder has it: 0 when it is held,
  // -1 when it cannot be taken (the store directory cannot be opened, or the
  // wait ran out), and then failure() says why. Taking a held lock again
  // gives 0 and changes nothing.
  [[nodiscard]] virtual int acquire() = 0;
  // Gives the lock back; nothing when it is not held.
  virtual void release() = 0;
  virtual bool held() const = 0;

  // Why the last acquire that failed did, in words for a log line or a
  // message ("the store is locked by another program ..."); empty when none
  // failed since forget_failure.
  const std::string& failure() const { return failure_; }
  void forget_failure() { failure_.clear(); }

 protected:
  std::string failure_;
};

}  // namespace crate
