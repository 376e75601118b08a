// Two servers on one store: the real crate3-com1 and crate3-com2 serve the
// same store directory, and m100 sends them requests at the same moment.
// Every change that both acknowledge is in the store afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/harness_posix.h"
#include "e2e/served_store.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int ROUNDS = 20;

class TwoServersOneStore : public ::testing::Test {
 protected:
  void SetUp() override {
    put_line_config(store());
    com1 = std::make_unique<ServerProcess>("crate3-com1", store());
    com2 = std::make_unique<ServerProcess>("crate3-com2", store());
    ASSERT_TRUE(com1->wait_for_link("COM1")) << com1->screen();
    ASSERT_TRUE(com2->wait_for_link("COM2")) << com2->screen();
  }

  const fs::path& store() const { return directory.path(); }

  static std::vector<std::string> on(std::string_view line, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--line", std::string(line)});
    return arguments;
  }

  // Runs a request on COM1 and one on COM2 at the same moment, the second
  // `delay` after the first.
  std::pair<ProgramRun, ProgramRun> at_once(const std::vector<std::string>& on_com1,
                                            const std::vector<std::string>& on_com2,
                                            std::chrono::microseconds delay = {}) {
    ProgramRun first;
    std::thread runner([&] { first = m100(store(), on("COM1", on_com1)); });
    std::this_thread::sleep_for(delay);
    ProgramRun second = m100(store(), on("COM2", on_com2));
    runner.join();
    return {first, second};
  }

  std::set<std::string> listed() { return listed_names(store()); }

  // The stored bytes of a name, loaded over COM1; "(not loaded)" on failure.
  std::string loaded(const std::string& name) {
    const ProgramRun run = m100(store(), {"load", name, "loaded.bin"});
    return run.status == 0 ? read_file(store() / "loaded.bin") : "(not loaded)";
  }

  // Kills every listed name, so that each round starts from an empty directory.
  void kill_all() {
    for (const std::string& name : listed()) (void)m100(store(), {"kill", name});
  }

  std::string host_file(const std::string& name, const std::string& bytes) {
    write_file(store() / name, bytes);
    return name;
  }

  TemporaryDirectory directory;
  std::unique_ptr<ServerProcess> com1;
  std::unique_ptr<ServerProcess> com2;
};

// Each pair of new names contends for the same lowest free slot; both are
// killed afterwards so that the next pair contends again.
TEST_F(TwoServersOneStore, SavesOfNewNamesAtOnceAreAllKept) {
  int kept = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string a = "A" + std::to_string(round) + ".DO";
    const std::string b = "B" + std::to_string(round) + ".DO";
    const std::string a_bytes = "saved on COM1 as " + a;
    const std::string b_bytes = "saved on COM2 as " + b;
    const auto [first, second] =
        at_once({"save", host_file("a.txt", a_bytes), a}, {"save", host_file("b.txt", b_bytes), b});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    const std::set<std::string> names = listed();
    kept += static_cast<int>(names.count(a) + names.count(b));
    EXPECT_EQ(names, (std::set<std::string>{a, b}));
    EXPECT_EQ(loaded(a), a_bytes);
    EXPECT_EQ(loaded(b), b_bytes);
    kill_all();
  }
  EXPECT_EQ(kept, 2 * ROUNDS);
}

// A kill on COM1 while COM2 saves a new name: the killed name stays gone and
// the saved one is kept. The kill starts a little later each round, so that
// it meets the save at different points of its transfer.
TEST_F(TwoServersOneStore, AKillAndASaveAtOnceBothTakeEffect) {
  int right = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string killed = "K" + std::to_string(round) + ".DO";
    const std::string saved = "N" + std::to_string(round) + ".DO";
    ASSERT_EQ(m100(store(), {"save", host_file("k.txt", "to be killed"), killed}).status, 0);
    const std::string saved_bytes = "saved on COM2 as " + saved;
    const auto [kill, save] = at_once({"kill", killed}, {"save", host_file("n.txt", saved_bytes), saved},
                                      std::chrono::microseconds(250 * round));
    EXPECT_EQ(kill.status, 0) << kill.err;
    EXPECT_EQ(save.status, 0) << save.err;
    const std::set<std::string> names = listed();
    EXPECT_EQ(names, std::set<std::string>{saved});
    EXPECT_EQ(loaded(saved), saved_bytes);
    if (names.count(killed) == 0 && names.count(saved) == 1) ++right;
    kill_all();
  }
  EXPECT_EQ(right, ROUNDS);
}

}  // namespace
}  // namespace crate::e2e
