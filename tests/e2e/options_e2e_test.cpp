// The servers' command line: --help, --version and usage errors touch
// nothing; --store and --line choose the store and the device.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/harness_posix.h"
#include "link/packet.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The status is that of the link itself, not of its target, so a COM1 link whose pseudo-terminal
// is gone still counts as an entry; fs::exists(path) alone would follow the link and miss it.
bool has_entry(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

constexpr const char* SERVERS[] = {"crate3-com1", "crate3-com2", "crate1"};

TEST(ServerOptions, HelpAndVersionTouchNothing) {
  for (const char* program : SERVERS) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + option);
      TemporaryDirectory directory;  // no CTRL.MDM, no IBMPC.D: a start would fail
      const ProgramRun run = run_program(program_path(program), {option}, directory.path());
      EXPECT_EQ(run.status, 0);
      EXPECT_NE(run.out.find(program), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(fs::is_empty(directory.path()));  // no link published, nothing written
    }
  }
}

TEST(M100Program, VersionAndHelpTouchNothing) {
  TemporaryDirectory directory;  // no COM1: an exchange would fail
  const ProgramRun version = run_program(program_path("m100"), {"--version"}, directory.path());
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // output begins with this text.
  EXPECT_EQ(version.out.rfind("m100 (CRATE) 3.", 0), 0u) << version.out;
  EXPECT_EQ(version.err, "");
  const ProgramRun help = run_program(program_path("m100"), {"--help"}, directory.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--version"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(directory.path()));
}

// A trace that cannot be opened is named as the trace, before any exchange.
TEST(M100Program, ATraceThatCannotBeOpenedIsNamed) {
  TemporaryDirectory directory;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--trace", "/nonexistent/trace.txt", "dir"},
        std::vector<std::string>{"--trace=/nonexistent/trace.txt", "dir"}}) {
    const ProgramRun run = run_program(program_path("m100"), arguments, directory.path());
    EXPECT_EQ(run.status, 1);
    // The directory has no COM1, so naming the trace also shows that it is tried before the line;
    // both spellings of the option must lead to this one message.
    EXPECT_EQ(run.err, "m100: Can't open the trace /nonexistent/trace.txt: No such file or directory\n");
  }
  EXPECT_TRUE(fs::is_empty(directory.path()));
}

TEST(ServerOptions, UnknownOptionIsAOneLineUsageError) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"COM1"}, "unexpected argument 'COM1'"},
      {{"--line"}, "--line needs a device"},
  };
  for (const char* program : SERVERS) {
    for (const auto& [arguments, problem] : cases) {
      SCOPED_TRACE(std::string(program) + " " + problem);
      TemporaryDirectory directory;
      put_line_config(directory.path());
      const ProgramRun run = run_program(program_path(program), arguments, directory.path());
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      // For crate1 and COM1 this is: crate1: unexpected argument 'COM1' (try 'crate1 --help') and
      // a newline.
      EXPECT_EQ(run.err, std::string(program) + ": " + problem + " (try '" + program + " --help')\n");
      EXPECT_FALSE(has_entry(directory.path() / "COM1"));
    }
  }
}

TEST(ServerOptions, StoreNamesTheStoreDirectory) {
  TemporaryDirectory elsewhere;
  TemporaryDirectory store;
  put_line_config(store.path());
  // The server starts in one directory and serves another, so anything it wrongly leaves in its
  // working directory shows in the last check.
  ServerProcess server("crate3-com1", elsewhere.path(), {"--store", store.path().string()});
  ASSERT_TRUE(server.wait_for_screen("Awaiting Command")) << server.screen();
  EXPECT_TRUE(fs::is_symlink(store.path() / "COM1"));
  write_file(store.path() / "in.txt", "kept in the store");
  EXPECT_EQ(m100(store.path(), {"save", "in.txt", "IN.DO"}).status, 0);
  EXPECT_TRUE(fs::exists(store.path() / "DIRY0.DSK"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(ServerOptions, AStoreThatCannotBeUsedEndsTheProgram) {
  TemporaryDirectory directory;
  const ProgramRun run = run_program(program_path("crate3-com1"), {"--store", "missing"}, directory.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "crate3-com1: Can't use the store missing: No such file or directory\n");
}

// A pseudo-terminal that the test holds from the Model 100's end.
class TestLine {
 public:
  // Raw mode keeps the terminal from echoing packets back to the master and from turning the
  // closing CR into a newline. The mode belongs to the terminal, not to one descriptor, so it is
  // in force when the server opens the device by name.
  TestLine() {
    if (openpty(&master_, &slave_, name_, nullptr, nullptr) != 0) std::abort();
    termios mode{};
    tcgetattr(slave_, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave_, TCSANOW, &mode);
  }
  ~TestLine() {
    close(master_);
    close(slave_);
  }
  std::string device() const { return name_; }

  void send(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What arrives within the wait, up to and including the first CR.
  std::string receive_packet(std::chrono::milliseconds wait) {
    // Bytes are read singly so that nothing after the CR is taken from the line. When time runs
    // out, the result is what came so far, perhaps empty, and the caller must judge it.
    std::string got;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end && (got.empty() || got.back() != '\r')) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char c = 0;
      if (read(master_, &c, 1) == 1) got += c;
    }
    return got;
  }

 private:
  int master_ = -1;
  // Kept open so that the master does not report a hang-up while no server has the device open.
  int slave_ = -1;
  char name_[256] = {};
};

// A packet as the Model 100 sends it, with its check and a CR.
std::string framed(char type, std::string_view data) {
  // LEN counts what follows it: the data plus SEQ, TYPE and the check, hence the 3. For the data D
  // it is 4.
  std::string packet{static_cast<char>(SOH), static_cast<char>(tochar(static_cast<int>(data.size()) + 3)),
                     static_cast<char>(tochar(0)), type};
  packet += data;
  std::uint8_t sum = 0;
  // The sum leaves out SOH at index 0 and wraps at 256; the cast gives the same result whether
  // char is signed or not.
  for (std::size_t i = 1; i < packet.size(); ++i) sum = static_cast<std::uint8_t>(sum + packet[i]);
  packet += static_cast<char>(tochar(packet_check(sum)));
  return packet + "\r";
}

TEST(ServerOptions, LineOpensTheDeviceAndPublishesNothing) {
  for (const char* program : SERVERS) {
    SCOPED_TRACE(program);
    TemporaryDirectory store;
    put_line_config(store.path());
    fs::copy_file(program_path("IBMPC.D"), store.path() / "IBMPC.D");
    TestLine line;
    ServerProcess server(program, store.path(), {"--line", line.device()});
    ASSERT_TRUE(server.wait_for_screen("Awaiting Command")) << server.screen();
    EXPECT_FALSE(has_entry(store.path() / "COM1"));
    EXPECT_FALSE(has_entry(store.path() / "COM2"));
    // A directory request on the device: the server answers with its Send-Init.
    std::string answer;
    // Silence or another answer leads to a repeated request, five at most with two seconds each;
    // answer holds only the latest attempt.
    for (int attempt = 0; attempt < 5 && answer.find("S~") == std::string::npos; ++attempt) {
      line.send(framed('G', "D"));
      answer = line.receive_packet(2s);
    }
    // SOH, then * for a LEN of 10 (42 - 32), a space for sequence 0, type S, and ~ for the first
    // parameter, a packet length of 94. An empty answer fails here without throwing, since substr
    // accepts position 0.
    EXPECT_EQ(answer.substr(0, 5), std::string("\x01") + "* S~") << answer;
  }
}

TEST(ServerOptions, ARelativeLineIsNamedFromWhereTheServerStarts) {
  TemporaryDirectory start;
  TemporaryDirectory store;
  put_line_config(store.path());
  TestLine line;
  // The link exists only in the start directory, so a name looked up from the store would find no
  // device.
  fs::create_symlink(line.device(), start.path() / "adapter");
  ServerProcess server("crate3-com1", start.path(), {"--store", store.path().string(), "--line", "adapter"});
  ASSERT_TRUE(server.wait_for_screen("Awaiting Command")) << server.screen();
  EXPECT_NE(server.screen().find("Line COM1: " + (start.path() / "adapter").string()), std::string::npos)
      << server.screen();
}

}  // namespace
}  // namespace crate::e2e
