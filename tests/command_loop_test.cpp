#include "core/command_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/request_log.h"
#include "core/server.h"
#include "fakes/fake_log_sink.h"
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

// Keys that come one by one, each after the given number of looks at the
// keyboard (while the loop waits for a lost line, it looks between tries).
class KeysAfterLooks final : public CommandKeys {
 public:
  KeysAfterLooks(int looks, std::initializer_list<int> keys) : looks_(looks), keys_(keys) {}
  bool key_waiting() override { return !keys_.empty() && ++looked_ > looks_; }
  int read_key() override {
    looked_ = 0;
    const int key = keys_.front();
    keys_.pop_front();
    return key;
  }

 private:
  int looks_;
  int looked_ = 0;
  std::deque<int> keys_;
};

class CommandLoopLineTest : public ::testing::Test {
 protected:
  CommandLoopLineTest() { t.server.request_observer = &log; }
  fakes::RecordingServer t;
  fakes::FakeLogSink sink;
  RequestLog log{sink, "COM1"};
};

// A lost line is told on the screen and in the log, waited for (a try each
// cycle), and once it is back what came meanwhile goes and the loop serves
// again.
TEST_F(CommandLoopLineTest, ALostLineIsWaitedForAndServedAgain) {
  t.port.lose("hang-up", true, 3);
  KeysAfterLooks keys(4, {27});  // once the line is back and a pass has gone
  int runs = 0;
  const LoopSettings settings{.reopen_wait = std::chrono::milliseconds(250)};
  EXPECT_EQ(run_command_loop(
                t.server, keys, [&] { return ++runs == 1; }, settings),
            LoopEnd::UTILITY_EXIT);
  EXPECT_EQ(t.port.reopen_waits, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(250)));
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"COM1 line lost (hang-up)", "COM1 line back"}));
  // The next request's wait clears the notice line again.
  EXPECT_EQ(t.screen.notices,
            (std::vector<std::string>{"Line lost (hang-up): waiting for it to come back", "Line back", " "}));
  EXPECT_EQ(t.port.events.substr(0, 1), "X") << "what came meanwhile is dropped";
  EXPECT_FALSE(t.port.cycles_asked.empty()) << "served again";
}

// The PC user may open the utility while the line is away, and end the
// program from it.
TEST_F(CommandLoopLineTest, TheUtilityOpensWhileTheLineIsAway) {
  t.port.lose("hang-up", true, 0);
  KeysAfterLooks keys(2, {'A', '+', '+'});
  int runs = 0;
  EXPECT_EQ(run_command_loop(t.server, keys, [&] { return ++runs == 2; }), LoopEnd::UTILITY_EXIT);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(sink.lines, std::vector<std::string>{"COM1 line lost (hang-up)"});
  EXPECT_TRUE(t.port.cycles_asked.empty()) << "nothing is read from a lost line";
  // The notice comes again after each visit of the utility.
  EXPECT_EQ(t.screen.notices.back(), "Line lost (hang-up): waiting for it to come back");
}

// A line that cannot come back (a connection) ends the loop, and so does any
// lost line when the settings say so (--exit-on-hangup).
TEST_F(CommandLoopLineTest, ALineLostForGoodEndsTheLoop) {
  struct Case {
    const char* name;
    bool comes_back;
    bool end_when_lost;
    std::string logged;
  };
  const Case cases[] = {
      {"a connection that ended", false, false, "COM1 closed (by the peer)"},
      {"a device, with --exit-on-hangup", true, true, "COM1 line lost (by the peer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::RecordingServer r;
    fakes::FakeLogSink lines;
    RequestLog requests(lines, "COM1");
    r.server.request_observer = &requests;
    r.port.lose("by the peer", c.comes_back);
    NoCommandKeys keys;
    const LoopSettings settings{.end_when_line_lost = c.end_when_lost};
    EXPECT_EQ(run_command_loop(
                  r.server, keys, [] { return true; }, settings),
              LoopEnd::LINE_LOST);
    EXPECT_EQ(lines.lines, std::vector<std::string>{c.logged});
    EXPECT_TRUE(r.port.reopen_waits.empty());
    EXPECT_TRUE(r.port.writes.empty());
  }
}

// Headless, each pass first waits for input with no time limit, then reads
// the request; with a time-out of 0 (the server reads no packet any more)
// the wait is for the line's loss alone, so the loop does not spin.
TEST_F(CommandLoopLineTest, HeadlessThePassWaitsWithoutTimeLimit) {
  struct Case {
    int timeout;
    std::string events;
  };
  // The second wait ends in the loss of the line, which ends the loop.
  const Case cases[] = {
      {1, "IFWI"},  // the wait, the reader's flush, the answer ("PC: Bad Subcmd"), the wait
      {0, "LFL"},   // no packet is read: nothing is answered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    fakes::RecordingServer r;
    r.server.parameters.timeout = static_cast<std::int16_t>(c.timeout);
    r.port.incoming(fakes::kermit_frame('G', 0, "Q"));
    r.port.lose_at_input_wait = 2;
    NoCommandKeys keys;
    const LoopSettings settings{.wait_without_limit = true, .end_when_line_lost = true};
    EXPECT_EQ(run_command_loop(
                  r.server, keys, [] { return true; }, settings),
              LoopEnd::LINE_LOST);
    EXPECT_EQ(r.port.events, c.events);
  }
}

}  // namespace
}  // namespace crate
