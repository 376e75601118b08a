// The store's lock for tests: held or not, with no other process. It can be
// told to refuse the next acquire, or every one (failure() then gives
// `refusal`), counts its acquisitions and releases, logs "lock" and "unlock" into a list of
// calls (FakeFiles::calls, so that a test sees which file calls happened
// under the lock), and runs on_acquire as it is taken: what another program
// did to the store while this one waited for the lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/store_lock.h"

namespace crate::fakes {

class FakeStoreLock final : public StoreLock {
 public:
  explicit FakeStoreLock(std::vector<std::string>* calls = nullptr) : calls_(calls) {}

  int acquire() override {
    if (held_) return 0;
    if (fail_next_acquire || refuse_every_acquire) {
      fail_next_acquire = false;
      failure_ = refusal;
      return -1;
    }
    if (on_acquire) on_acquire();
    held_ = true;
    ++acquisitions;
    log("lock");
    return 0;
  }
  void release() override {
    if (!held_) return;
    held_ = false;
    ++releases;
    log("unlock");
  }
  bool held() const override { return held_; }

  std::function<void()> on_acquire;
  bool fail_next_acquire = false;
  bool refuse_every_acquire = false;
  std::string refusal = "the store is locked by another program";  // failure() after a refusal
  int acquisitions = 0;
  int releases = 0;

 private:
  void log(const char* what) {
    if (calls_ != nullptr) calls_->push_back(what);
  }

  std::vector<std::string>* calls_;
  bool held_ = false;
};

}  // namespace crate::fakes
