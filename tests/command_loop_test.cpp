#include "core/command_loop.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/server.h"
#include "fakes/recording_server.h"

namespace crate {
namespace {

// Keys typed at the PC, each seen waiting before the pass that reads it.
class ScriptedKeys final : public CommandKeys {
 public:
  explicit ScriptedKeys(std::initializer_list<int> keys) : keys_(keys) {}
  bool key_waiting() override { return !keys_.empty(); }
  int read_key() override {
    const int key = keys_.front();
    keys_.pop_front();
    return key;
  }

 private:
  std::deque<int> keys_;
};

TEST(CommandLoop, UtilityKeysOpenTheUtilityOthersAreDropped) {
  fakes::RecordingServer t;
  ScriptedKeys keys{'A', '+', 27, 0, 59, 27};
  int runs = 0;
  run_command_loop(t.server, keys, [&] { return ++runs == 3; });
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(t.screen.statuses, std::vector<std::string>(6, "Awaiting Command"));
  EXPECT_TRUE(t.port.writes.empty());
}

// Back from the utility, the server gives up the old files that its copies
// replaced, as after a request.
TEST(CommandLoop, BackFromTheUtilityTheReplacedFilesGo) {
  fakes::RecordingServer t;
  ScriptedKeys keys{'+', 'A', '+'};
  int runs = 0;
  run_command_loop(t.server, keys, [&] { return ++runs == 2; });
  EXPECT_EQ(t.files.releases, 1);
}

TEST(CommandLoop, V1OpensTheUtilityWithEscOnly) {
  fakes::RecordingServer t(V1_EDITION);
  ScriptedKeys keys{'+', 27};
  int runs = 0;
  run_command_loop(t.server, keys, [&] { return ++runs == 1; });
  EXPECT_EQ(t.screen.statuses.size(), 2u);
}

TEST(CommandLoop, ServesRequestsAndResetsEachPass) {
  fakes::RecordingServer t;
  t.port.incoming(fakes::kermit_frame('Y', 0));  // answered by "PC: Bad Command"
  t.server.listing_requested = 1;
  // The key arrives after the request was served: the loop then ends.
  class KeyAfterRequest final : public CommandKeys {
   public:
    explicit KeyAfterRequest(fakes::RecordingServer& t) : t_(t) {}
    bool key_waiting() override { return !t_.port.writes.empty(); }
    int read_key() override { return 27; }

   private:
    fakes::RecordingServer& t_;
  } keys(t);
  run_command_loop(t.server, keys, [] { return true; });
  EXPECT_EQ(t.packets(), std::vector<fakes::SentPacket>{fakes::packet('E', 0, "PC: Bad Command")});
  EXPECT_EQ(t.server.listing_requested, 0);
  EXPECT_EQ(t.server.request.activity, 'A');
}

}  // namespace
}  // namespace crate
