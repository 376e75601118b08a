// What a server leaves on a real terminal when it ends: tmux plays the
// terminal, so the screen is read as a user sees it. The screen the program
// drew stays as it was, and the shell's next output starts at the start of a
// fresh line below it, by the utility's choice 4 as by Ctrl-C.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness_posix.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int COLUMNS = 80;

// One tmux server of its own (its socket in a temporary directory) running
// one command in a window of the given rows.
class Tmux {
 public:
  Tmux(const fs::path& directory, int rows, const std::string& command) : socket_((directory / "tmux").string()) {
    started_ =
        tmux({"new-session", "-d", "-x", std::to_string(COLUMNS), "-y", std::to_string(rows), command}).status == 0;
  }
  ~Tmux() { (void)tmux({"kill-server"}); }
  bool started() const { return started_; }

  // The rows of the window, as shown (blanks at the line ends taken off).
  std::vector<std::string> rows() {
    std::vector<std::string> lines;
    std::istringstream in(tmux({"capture-pane", "-p"}).out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The rows once two looks 50 ms apart agree (the program has drawn what
  // it draws for now).
  std::vector<std::string> settled_rows() {
    std::vector<std::string> last = rows();
    for (int look = 0; look < 200; ++look) {
      std::this_thread::sleep_for(50ms);
      std::vector<std::string> now = rows();
      if (now == last) break;
      last = std::move(now);
    }
    return last;
  }
  // Waits until a row holds text; false after 10 s.
  bool wait_for(std::string_view text) {
    for (int wait = 0; wait < 500; ++wait) {
      for (const std::string& row : rows()) {
        if (row.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void keys(const std::string& keys) { (void)tmux({"send-keys", keys}); }

 private:
  ProgramRun tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-S", socket_});
    return run_program("/usr/bin/tmux", arguments, fs::current_path());
  }

  std::string socket_;
  bool started_ = false;
};

struct Ending {
  const char* name;
  const char* program;
  const char* keys;       // that end it; "C-c" for Ctrl-C
  const char* shown;      // on the screen before those keys
  const char* exit_line;  // the status the shell then prints
};

const Ending ENDINGS[] = {
    {"choice 4 of the utility", "crate3-com2", "4", "Which is your choice?", "rc=0"},
    {"Ctrl-C on the server's screen", "crate3-com2", "C-c", "Press + or ESC", "rc=130"},
    {"Ctrl-C in the utility", "crate3-com2", "C-c", "Which is your choice?", "rc=130"},
    {"Ctrl-C on crate1's screen", "crate1", "C-c", "Press ESC", "rc=130"},
};

class TerminalEnd : public ::testing::TestWithParam<Ending> {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "no tmux here (apt-get install tmux)";
    put_line_config(store.path());
    fs::copy_file(program_path("IBMPC.D"), store.path() / "IBMPC.D");
  }

  // The program in a shell that says its status and stays, in a window of
  // `rows` rows: the rows while the program ran (keys_before typed) and
  // once it has ended.
  void run(int rows, std::vector<std::string>& running, std::vector<std::string>& ended) {
    const Ending& ending = GetParam();
    // The shell outlives Ctrl-C (its trap), the program takes it as its own.
    const std::string command = "cd '" + store.path().string() + "' && sh -c 'trap : INT; " +
                                program_path(ending.program).string() + "; echo rc=$?; exec sleep 60'";
    Tmux terminal(store.path(), rows, command);
    ASSERT_TRUE(terminal.started());
    if (std::string_view(ending.shown) == "Which is your choice?") {
      ASSERT_TRUE(terminal.wait_for("Press + or ESC"));
      terminal.keys("+");
    }
    ASSERT_TRUE(terminal.wait_for(ending.shown));
    running = terminal.settled_rows();
    terminal.keys(ending.keys);
    ASSERT_TRUE(terminal.wait_for(ending.exit_line)) << testing::PrintToString(terminal.rows());
    ended = terminal.settled_rows();
  }

  TemporaryDirectory store;
};

// A terminal taller than the screen: what was drawn stays row for row, and
// the shell writes on the row below it, from its first column.
TEST_P(TerminalEnd, TheShellGoesOnBelowTheScreenLeftAsItWas) {
  std::vector<std::string> running;
  std::vector<std::string> ended;
  ASSERT_NO_FATAL_FAILURE(run(30, running, ended));
  ASSERT_EQ(ended.size(), 30u);
  EXPECT_EQ(std::vector<std::string>(ended.begin(), ended.begin() + 25),
            std::vector<std::string>(running.begin(), running.begin() + 25));
  EXPECT_EQ(ended[25], GetParam().exit_line);
}

// A terminal of the screen's own 25 rows scrolls to give the shell a line of
// its own; nothing it writes lands in the middle of the screen.
TEST_P(TerminalEnd, OnATerminalOfTheScreensRowsTheShellHasALineOfItsOwn) {
  std::vector<std::string> running;
  std::vector<std::string> ended;
  ASSERT_NO_FATAL_FAILURE(run(25, running, ended));
  ASSERT_EQ(ended.size(), 25u);
  int exit_rows = 0;
  for (const std::string& row : ended) {
    if (row.find("rc=") != std::string::npos) {
      EXPECT_EQ(row, GetParam().exit_line) << "a row of its own";
      ++exit_rows;
    }
  }
  EXPECT_EQ(exit_rows, 1);
  EXPECT_EQ(ended[23], GetParam().exit_line);  // the last row is the shell's next
}

std::string ending_name(const ::testing::TestParamInfo<Ending>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

INSTANTIATE_TEST_SUITE_P(Endings, TerminalEnd, ::testing::ValuesIn(ENDINGS), ending_name);

}  // namespace
}  // namespace crate::e2e
