// The store's lock on the host: a flock on a lock file in the store
// directory, over real files and real processes.
#include "platform/store_lock_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fakes/temp_cwd.h"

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

TEST_F(StoreLockPosixTest, TakingItMakesTheLockFileAndExcludesEveryOtherHolder) {
  PosixStoreLock first;
  ASSERT_EQ(first.acquire(), 0);
  EXPECT_TRUE(first.held());
  EXPECT_TRUE(fs::is_regular_file(STORE_LOCK_FILE_NAME));
  EXPECT_EQ(first.acquire(), 0);  // taken again: still held, once
  PosixStoreLock second(".", SHORT_WAIT);
  EXPECT_EQ(second.acquire(), -1);
  EXPECT_FALSE(second.held());
  first.release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(second.acquire(), 0);
  second.release();
  EXPECT_TRUE(fs::is_regular_file(STORE_LOCK_FILE_NAME));  // the file stays; only the flock goes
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
  EXPECT_TRUE(fs::is_regular_file(fs::path("store") / STORE_LOCK_FILE_NAME));
  PosixStoreLock here(".", SHORT_WAIT);
  EXPECT_EQ(here.acquire(), 0);  // another store, another lock
  PosixStoreLock nowhere("missing", SHORT_WAIT);
  EXPECT_EQ(nowhere.acquire(), -1);
}

TEST_F(StoreLockPosixTest, ALockFileThatIsNoPlainFileIsRefused) {
  fs::create_directory(STORE_LOCK_FILE_NAME);
  PosixStoreLock lock(".", SHORT_WAIT);
  EXPECT_EQ(lock.acquire(), -1);
  fs::remove(STORE_LOCK_FILE_NAME);
  fakes::TempCwd::write_file("elsewhere", "");
  fs::create_symlink("elsewhere", STORE_LOCK_FILE_NAME);
  EXPECT_EQ(lock.acquire(), -1);
}

// One made by another user, which this one may only read: a flock needs no
// more than that.
TEST_F(StoreLockPosixTest, ALockFileThatCannotBeWrittenStillLocks) {
  fakes::TempCwd::write_file(std::string(STORE_LOCK_FILE_NAME), "");
  ::chmod(std::string(STORE_LOCK_FILE_NAME).c_str(), 0444);
  PosixStoreLock lock;
  EXPECT_EQ(lock.acquire(), 0);
  PosixStoreLock other(".", SHORT_WAIT);
  EXPECT_EQ(other.acquire(), -1);
}

}  // namespace
}  // namespace crate
