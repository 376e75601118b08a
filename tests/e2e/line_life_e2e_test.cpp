// The life of a server's line: a device that goes away (the relay that holds
// its other end ends, and its path is gone) is seen and logged, waited for
// and served again once its path is back; with --exit-on-hangup the server
// ends instead; a save cut short by the loss stores nothing.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness_posix.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// How the server is given its device: with --line, or through a COM1 entry
// of the store (the relay publishes its server side under either name).
struct Way {
  const char* name;
  const char* link;  // the relay's server side, a link in the store
  std::vector<std::string> arguments;
};

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

class LineLife : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override { put_line_config(store.path()); }

  // The relay between the server's device (a pseudo-terminal of its own,
  // published in the store) and the client's link M100, at full speed or
  // paced.
  std::unique_ptr<HeadlessProcess> start_relay(const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments{"--line-pty", GetParam().link, "--publish", "M100"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    auto relay =
        std::make_unique<HeadlessProcess>("tools/linefault/linefault", store.path(), relay_logs.path(), arguments);
    const fs::path link = store.path() / GetParam().link;
    EXPECT_TRUE(wait_for([&] { return fs::is_symlink(fs::symlink_status(link)); })) << relay->err();
    return relay;
  }
  std::unique_ptr<HeadlessProcess> start_server(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    auto server = std::make_unique<HeadlessProcess>("crate3-com1", store.path(), logs.path(), arguments);
    EXPECT_TRUE(server->wait_for_output(" start ")) << server->err();
    return server;
  }
  ProgramRun client(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--line", "M100"});
    return m100(store.path(), arguments);
  }

  TemporaryDirectory store;
  TemporaryDirectory logs;
  TemporaryDirectory relay_logs;
};

TEST_P(LineLife, ALostDeviceIsLoggedWaitedForAndServedAgainOnceItsPathIsBack) {
  auto relay = start_relay();
  auto server = start_server();
  write_file(store.path() / "a.txt", "before the loss");
  EXPECT_EQ(client({"save", "a.txt", "A.DO"}).status, 0);

  relay.reset();  // its pseudo-terminals close and its links go
  ASSERT_TRUE(server->wait_for_output(" line lost (")) << server->out();
  EXPECT_EQ(server->out().find(" line back"), std::string::npos);

  relay = start_relay();  // another pseudo-terminal at the same path
  ASSERT_TRUE(server->wait_for_output(" line back")) << server->out();
  write_file(store.path() / "b.txt", "after the loss");
  EXPECT_EQ(client({"save", "b.txt", "B.DO"}).status, 0);
  const ProgramRun load = client({"load", "A.DO", "-"});
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(load.out, "before the loss");
  EXPECT_EQ(server->stop(), 128 + SIGTERM);
  EXPECT_EQ(server->err(), "");
}

TEST_P(LineLife, WithExitOnHangupTheServerEndsWithStatusOne) {
  auto relay = start_relay();
  auto server = start_server({"--exit-on-hangup"});
  relay.reset();
  EXPECT_EQ(server->wait_exit(), 1);
  EXPECT_NE(server->out().find(" line lost ("), std::string::npos) << server->out();
  EXPECT_NE(server->out().find(" exit"), std::string::npos) << server->out();
}

// The relay paces the line, so that the save is still running when the
// device goes: the store is as before, and the server serves again.
TEST_P(LineLife, ASaveCutShortByTheLossStoresNothing) {
  auto relay = start_relay({"--pace", "9600"});
  auto server = start_server({"--trace", "trace.txt"});
  write_file(store.path() / "big.txt", std::string(20000, 'x'));
  const std::string directory_before = read_file(store.path() / "DIRY0.DSK");
  ProgramRun save;
  std::thread saving([&] { save = client({"save", "big.txt", "BIG.DO"}); });
  EXPECT_TRUE(wait_for([&] { return read_file(store.path() / "trace.txt").find("recv D ") != std::string::npos; }));
  relay.reset();
  saving.join();
  EXPECT_NE(save.status, 0);
  ASSERT_TRUE(server->wait_for_output(" line lost (")) << server->out();
  EXPECT_NE(server->out().find(" save BIG.DO - given up"), std::string::npos) << server->out();
  EXPECT_EQ(read_file(store.path() / "DIRY0.DSK"), directory_before);
  for (const auto& entry : fs::directory_iterator(store.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("FILE")) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, LineLife,
                         ::testing::Values(Way{"TheDeviceOfLine", "DEVICE", {"--line", "DEVICE"}},
                                           Way{"TheDeviceOfAComEntry", "COM1", {}}),
                         [](const ::testing::TestParamInfo<Way>& way) { return std::string(way.param.name); });

}  // namespace
}  // namespace crate::e2e
