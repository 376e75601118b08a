/*
 * Asks held() before acquire(), so a nested guard leaves releasing to the outer.
 */
#include "store/store_lock_guard.h"

namespace crate {

StoreLockGuard::StoreLockGuard(StoreLock& lock) : lock_(lock), took_(!lock.held()), held_(lock.acquire() == 0) {}

StoreLockGuard::~StoreLockGuard() {
  if (took_ && held_) lock_.release();
}

}  // namespace crate
