// The store's lock on the host: a flock on the store directory, over real
// directories and real processes.
#include "platform/store_lock_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "fakes/temp_cwd.h"
#include "fakes/unprivileged.h"

namespace crate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds SHORT_WAIT = 30ms;

// A child process that takes the store's lock, says so on a pipe, and then
// either waits to be killed or lets go after `hold`.
class LockingChild {
 public:
  explicit LockingChild(std::chrono::milliseconds hold = {}) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      PosixStoreLock lock;
      if (lock.acquire() != 0) ::_exit(1);
      if (::write(ready[1], "x", 1) != 1) ::_exit(1);
      if (hold == std::chrono::milliseconds{}) {
        for (;;) ::pause();
      }
      std::this_thread::sleep_for(hold);
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    locked_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockingChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }
  void kill_now() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

class StoreLockPosixTest : public ::testing::Test {
 protected:
  fakes::TempCwd home;
};

TEST_F(StoreLockPosixTest, TakingItExcludesEveryOtherHolderAndMakesNoFile) {
  PosixStoreLock first;
  ASSERT_EQ(first.acquire(), 0);
  EXPECT_TRUE(first.held());
  EXPECT_TRUE(fs::is_empty("."));
  EXPECT_EQ(first.acquire(), 0);  // taken again: still held, once
  PosixStoreLock second(".", SHORT_WAIT);
  EXPECT_EQ(second.acquire(), -1);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(second.failure(), "the store is locked by another program, which did not let go within 30 ms");
  first.release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(second.acquire(), 0);
  second.release();
  second.forget_failure();
  EXPECT_EQ(second.failure(), "");
}

TEST_F(StoreLockPosixTest, AHolderThatIsKilledLeavesTheStoreFree) {
  LockingChild child;
  ASSERT_TRUE(child.locked());
  PosixStoreLock lock(".", SHORT_WAIT);
  EXPECT_EQ(lock.acquire(), -1);
  child.kill_now();
  EXPECT_EQ(lock.acquire(), 0);
}

TEST_F(StoreLockPosixTest, AWaitingAcquireGetsTheLockWhenTheHolderLetsGo) {
  LockingChild child(100ms);
  ASSERT_TRUE(child.locked());
  PosixStoreLock lock;
  EXPECT_EQ(lock.acquire(), 0);
}

TEST_F(StoreLockPosixTest, TheLockOfAStoreInAnotherDirectory) {
  fs::create_directory("store");
  PosixStoreLock there("store", SHORT_WAIT);
  ASSERT_EQ(there.acquire(), 0);
  PosixStoreLock here(".", SHORT_WAIT);
  EXPECT_EQ(here.acquire(), 0);  // another store, another lock
  PosixStoreLock same("./store/", SHORT_WAIT);
  EXPECT_EQ(same.acquire(), -1);  // the same directory by another path
  PosixStoreLock nowhere("missing", SHORT_WAIT);
  EXPECT_EQ(nowhere.acquire(), -1);
  EXPECT_EQ(nowhere.failure(),
            "the store lock cannot be taken: the store directory cannot be opened (No such file or directory)");
}

// Whatever a clean-up script removes from the store directory or puts in it
// (the lock file that earlier versions made, or anything at its name), the
// holder keeps the store to itself.
TEST_F(StoreLockPosixTest, NoFileInTheStoreCanLoseTheLock) {
  fakes::TempCwd::write_file(".crate-store.lock", "");
  LockingChild child;
  ASSERT_TRUE(child.locked());
  PosixStoreLock lock(".", SHORT_WAIT);
  fs::remove(".crate-store.lock");
  EXPECT_EQ(lock.acquire(), -1);
  fs::create_directory(".crate-store.lock");
  EXPECT_EQ(lock.acquire(), -1);
  fs::remove(".crate-store.lock");
  fs::create_symlink("elsewhere", ".crate-store.lock");
  EXPECT_EQ(lock.acquire(), -1);
  child.kill_now();
  EXPECT_EQ(lock.acquire(), 0);
}

// A store that this user may only read is locked all the same: no file has
// to be made.
TEST_F(StoreLockPosixTest, AStoreThatMayNotBeWrittenIsLocked) {
  const std::optional<std::string> report = fakes::run_unprivileged([] {
    ::chmod(".", 0555);
    PosixStoreLock lock;
    PosixStoreLock other(".", SHORT_WAIT);
    const int first = lock.acquire();
    const int second = other.acquire();
    const std::string text = std::to_string(first) + " " + std::to_string(second);
    ::chmod(".", 0755);
    return text;
  });
  if (!report) GTEST_SKIP() << "no unprivileged user to run as (root may write every directory)";
  EXPECT_EQ(*report, "0 -1");
  EXPECT_TRUE(fs::is_empty("."));
}

}  // namespace
}  // namespace crate
