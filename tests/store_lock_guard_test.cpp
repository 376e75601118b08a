// The guard over the store's lock: it takes the lock for its scope, nests
// without taking it twice, and gives back only what it took.
#include "store/store_lock_guard.h"

#include <gtest/gtest.h>

#include "fakes/fake_store_lock.h"

namespace crate {
namespace {

TEST(StoreLockGuardTest, HoldsTheLockForItsScope) {
  fakes::FakeStoreLock lock;
  {
    const StoreLockGuard guard(lock);
    EXPECT_TRUE(guard.held());
    EXPECT_TRUE(lock.held());
  }
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.acquisitions, 1);
}

TEST(StoreLockGuardTest, AnInnerGuardLeavesTheLockToTheOuterOne) {
  fakes::FakeStoreLock lock;
  {
    const StoreLockGuard outer(lock);
    {
      const StoreLockGuard inner(lock);
      EXPECT_TRUE(inner.held());
    }
    EXPECT_TRUE(lock.held());
  }
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.acquisitions, 1);
}

TEST(StoreLockGuardTest, ALockThatCannotBeTakenIsNotHeldAndNotGivenBack) {
  std::vector<std::string> calls;
  fakes::FakeStoreLock lock(&calls);
  lock.fail_next_acquire = true;
  {
    const StoreLockGuard guard(lock);
    EXPECT_FALSE(guard.held());
  }
  EXPECT_FALSE(lock.held());
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace crate
