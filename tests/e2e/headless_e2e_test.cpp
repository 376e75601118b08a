// The servers without a terminal: no screen, one plain line per request on
// standard output; --log and --trace on a terminal too.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

#include "e2e/harness_posix.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each line without its time stamp, which is checked for its form.
std::vector<std::string> untimed(const std::string& text) {
  static const std::regex STAMP("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z (.*)$");
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(text)) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, STAMP)) << line;
    lines.push_back(match.size() > 1 ? match[1].str() : line);
  }
  return lines;
}

// The request lines with their durations taken off ("... ok 1.234ms").
std::vector<std::string> without_durations(const std::vector<std::string>& lines) {
  static const std::regex DURATION("^(.*) [0-9]+\\.[0-9]{3}ms$");
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::smatch match;
    out.push_back(std::regex_match(line, match, DURATION) ? match[1].str() : line);
  }
  return out;
}

// The server writes a request's last log or trace line once m100's last
// packet is in, which may be just after m100 has ended: waits (up to 2 s)
// until the file holds the text.
void wait_for_file_text(const fs::path& file, std::string_view text) {
  for (int wait = 0; wait < 200 && read_file(file).find(text) == std::string::npos; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool only_plain_text(const std::string& text) {
  for (const char c : text) {
    if (c != '\n' && (c < ' ' || c > '~')) return false;
  }
  return true;
}

class Headless : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    put_line_config(store());
    fs::copy_file(program_path("IBMPC.D"), store() / "IBMPC.D");
  }
  const fs::path& store() const { return directory.path(); }
  ProgramRun client(const std::vector<std::string>& arguments) { return m100(store(), arguments); }

  TemporaryDirectory directory;
  TemporaryDirectory logs;
};

TEST_P(Headless, OneLinePerRequestOnStandardOutput) {
  HeadlessProcess server(GetParam(), store(), logs.path());
  ASSERT_TRUE(server.wait_for_output(" start ")) << server.err();
  write_file(store() / "notes.txt", "twelve bytes");
  EXPECT_EQ(client({"save", "notes.txt", "NOTES.DO"}).status, 0);
  EXPECT_EQ(client({"load", "NOTES.DO", "copy.txt"}).status, 0);
  EXPECT_EQ(client({"dir"}).status, 0);
  EXPECT_EQ(client({"kill", "NOTES.DO"}).status, 0);
  EXPECT_EQ(client({"kill", "NONE.DO"}).status, 1);
  EXPECT_EQ(server.stop(), 128 + SIGTERM);

  const std::string out = server.out();
  EXPECT_TRUE(only_plain_text(out)) << out;  // no screen: no escape sequences, no CR
  const std::vector<std::string> lines = without_durations(untimed(out));
  ASSERT_EQ(lines.size(), 7u) << out;
  EXPECT_EQ(lines[0].rfind("COM1 start store " + fs::canonical(store()).string() + " speed 9600 line /dev/pts/", 0), 0u)
      << lines[0];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{
                "COM1 save NOTES.DO 12 ok",
                "COM1 load NOTES.DO 12 ok",
                "COM1 dir - 43 ok",  // m100's check 3: a full Kermit's listing, as text with the sizes
                "COM1 kill NOTES.DO - ok",
                "COM1 kill NONE.DO - PC: File Not Found Error",
                "COM1 exit on a signal",
            }));
  EXPECT_EQ(server.err(), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(store() / "COM1")));  // the link is gone
}

TEST_P(Headless, TraceRecordsThePacketsOfADirectoryListing) {
  HeadlessProcess server(GetParam(), store(), logs.path(), {"--trace", "trace.txt"});
  ASSERT_TRUE(server.wait_for_output(" start ")) << server.err();
  EXPECT_EQ(client({"--check", "1", "dir"}).status, 0);  // the Model 100's packets
  wait_for_file_text(store() / "trace.txt", "sent Z");
  server.stop();
  const std::string trace = read_file(store() / "trace.txt");
  EXPECT_TRUE(only_plain_text(trace)) << trace;
  const std::vector<std::string> lines = untimed(trace);
  ASSERT_GE(lines.size(), 6u) << trace;  // the last acknowledgement may come after the stop
  EXPECT_EQ(lines[0], "recv G seq 0 len 1 check good \"D\"");
  EXPECT_EQ(lines[1], "sent S seq 0 len 7 check good \"~! @-#&\"");
  EXPECT_EQ(lines[3], "sent F seq 1 len 14 check good \"X    DIRY++.DO\"");  // the listing header
  EXPECT_EQ(lines[5], "sent Z seq 2 len 0 check good \"\"");
}

TEST_P(Headless, M100TracesThePacketsOfItsSide) {
  HeadlessProcess server(GetParam(), store(), logs.path());
  ASSERT_TRUE(server.wait_for_output(" start ")) << server.err();
  EXPECT_EQ(client({"--check", "1", "--trace", "m100.txt", "dir"}).status, 0);  // the Model 100's packets
  const std::vector<std::string> lines = untimed(read_file(store() / "m100.txt"));
  ASSERT_EQ(lines.size(), 7u) << read_file(store() / "m100.txt");  // an empty store: no data packet
  EXPECT_EQ(lines[0], "sent G seq 0 len 1 check good \"D\"");
  EXPECT_EQ(lines[1], "recv S seq 0 len 7 check good \"~! @-#&\"");
  EXPECT_EQ(lines[3], "recv F seq 1 len 14 check good \"X    DIRY++.DO\"");  // the listing header
  EXPECT_EQ(lines[6], "sent Y seq 2 len 0 check good \"\"");
}

TEST_P(Headless, LogAndTraceFilesAreNamedFromWhereTheServerStarts) {
  TemporaryDirectory start;
  HeadlessProcess server(GetParam(), start.path(), logs.path(),
                         {"--store", store().string(), "--log", "requests.log", "--trace", "trace.txt"});
  ASSERT_TRUE(server.wait_for_output(" start ")) << server.err();
  EXPECT_EQ(client({"dir"}).status, 0);
  wait_for_file_text(start.path() / "requests.log", " dir - ");
  server.stop();
  EXPECT_NE(read_file(start.path() / "requests.log").find(" dir - "), std::string::npos);
  EXPECT_NE(read_file(start.path() / "trace.txt").find("DIRY++.DO"), std::string::npos);
  EXPECT_FALSE(fs::exists(store() / "requests.log"));
  EXPECT_FALSE(fs::exists(store() / "trace.txt"));
}

// A file header of more than the server holds is refused, and logged so;
// m100 (a full Kermit) is told at once, the Model 100 (--check 1) nothing.
TEST_P(Headless, ASaveOfMoreThanTheServerHoldsIsRefusedAndLoggedSo) {
  HeadlessProcess server(GetParam(), store(), logs.path());
  ASSERT_TRUE(server.wait_for_output(" start ")) << server.err();
  write_file(store() / "big.txt", std::string(29501, 'x'));
  const ProgramRun full = client({"--max", "65535", "save", "big.txt", "BIG.DO"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "m100: PC: File too large for the buffer\n");
  // The Model 100 is told nothing; the header it sends again is no request.
  const ProgramRun model100 = client({"--max", "65535", "--check", "1", "--tries", "2", "save", "big.txt", "BIG.DO"});
  EXPECT_EQ(model100.status, 1);
  server.stop();
  const std::vector<std::string> lines = without_durations(untimed(server.out()));
  ASSERT_GE(lines.size(), 3u) << server.out();
  EXPECT_EQ(lines[1], "COM1 save BIG.DO - PC: File too large for the buffer");  // what m100 was sent
  EXPECT_EQ(lines[2], "COM1 save BIG.DO 29501 refused");
}

// A server that never started logs neither a start line nor an exit line;
// the reason is on standard error.
TEST_P(Headless, AServerThatNeverStartedLogsNothing) {
  const bool v1 = std::string(GetParam()) == "crate1";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* removed;  // from the store first, or nullptr
    std::string reason;
  };
  const Case cases[] = {
      {"the store's own file missing", {}, v1 ? "IBMPC.D" : "CTRL.MDM", v1 ? "IBMPC.D" : "CTRL.MDM"},
      {"a store that is not there", {"--store", (store() / "none").string()}, nullptr, "none"},
      {"a line that cannot be opened", {"--line", "/dev/ttyUSB-crate-absent"}, nullptr, "ttyUSB-crate-absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.removed != nullptr) fs::rename(store() / c.removed, store() / "kept");
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--log", (logs.path() / "requests.log").string()});
    HeadlessProcess server(GetParam(), store(), logs.path(), arguments);
    EXPECT_EQ(server.wait_exit(), 1);
    EXPECT_EQ(server.out(), "");
    EXPECT_EQ(read_file(logs.path() / "requests.log"), "");
    EXPECT_NE(server.err().find(c.reason), std::string::npos) << server.err();
    if (c.removed != nullptr) fs::rename(store() / "kept", store() / c.removed);
  }
}

std::string server_name(const ::testing::TestParamInfo<const char*>& param) {
  return std::string(param.param) == "crate1" ? "crate1" : "crate3";
}

INSTANTIATE_TEST_SUITE_P(Servers, Headless, ::testing::Values("crate3-com1", "crate1"), server_name);

TEST(LogOnATerminal, TheScreenStaysAndTheLogFileGetsTheLines) {
  TemporaryDirectory directory;
  put_line_config(directory.path());
  ServerProcess server("crate3-com1", directory.path(), {"--log", "requests.log"});
  ASSERT_TRUE(server.wait_for_link()) << server.screen();
  EXPECT_EQ(m100(directory.path(), {"size", "NONE.DO"}).status, 1);
  EXPECT_TRUE(server.wait_for_screen("PC: File Not Found Error"));
  const std::vector<std::string> lines = without_durations(untimed(read_file(directory.path() / "requests.log")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "COM1 size NONE.DO - PC: File Not Found Error");
  EXPECT_EQ(server.screen().find(" start store "), std::string::npos);  // the log is not on the screen
}

TEST(LogOnATerminal, ALogThatCannotBeOpenedEndsTheProgram) {
  TemporaryDirectory directory;
  put_line_config(directory.path());
  const std::pair<std::string, std::string> cases[] = {{"--log", "the log"}, {"--trace", "the trace"}};
  for (const auto& [option, role] : cases) {
    SCOPED_TRACE(option);
    const ProgramRun run = run_program(program_path("crate3-com1"), {option, "no/such/dir/file"}, directory.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "crate3-com1: Can't open " + role + " no/such/dir/file: No such file or directory\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(directory.path() / "COM1")));
  }
}

// On a terminal, --log - and --trace - would write into the status screen,
// which is never drawn again: refused with one line before anything starts.
TEST(LogOnATerminal, StandardOutputForTheLogIsRefusedOnATerminal) {
  TemporaryDirectory directory;
  put_line_config(directory.path());
  for (const std::string option : {"--log", "--trace"}) {
    SCOPED_TRACE(option);
    ServerProcess server("crate1", directory.path(), {option, "-"});
    EXPECT_EQ(server.wait_exit(), 2);
    const std::string screen = server.screen();
    EXPECT_NE(screen.find("crate1: " + option + " - would write into the status screen on this terminal"),
              std::string::npos)
        << screen;
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 1) << screen;
    EXPECT_FALSE(fs::exists(fs::symlink_status(directory.path() / "COM1")));
    EXPECT_TRUE(server.console_is_cooked());
  }
}

}  // namespace
}  // namespace crate::e2e
