// Output whose reader goes away: a server whose standard output is a pipe
// that nobody reads any more (`crate3-com2 | head -1`), or whose log cannot
// be written (`--log /dev/full`), tells it once on standard error and goes
// on serving, never ended by SIGPIPE.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "e2e/harness_posix.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Server {
  const char* program;
  const char* port;  // the link it publishes
};

void PrintTo(const Server& server, std::ostream* out) { *out << server.program; }

std::string server_name(const ::testing::TestParamInfo<Server>& info) {
  std::string name = info.param.program;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// What standard error holds once text has come (up to 10 s).
std::string error_once_told(const HeadlessProcess& server, std::string_view text) {
  for (int wait = 0; wait < 1000 && server.err().find(text) == std::string::npos; ++wait) {
    std::this_thread::sleep_for(10ms);
  }
  return server.err();
}

// Reads from fd up to a line end (up to 10 s).
std::string read_line(int fd) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line;
}

class LostOutput : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    put_line_config(store());
    fs::copy_file(program_path("IBMPC.D"), store() / "IBMPC.D");
  }
  const fs::path& store() const { return directory.path(); }
  std::string program() const { return GetParam().program; }
  ProgramRun dir() { return m100(store(), {"--line", GetParam().port, "dir"}); }

  TemporaryDirectory directory;
  TemporaryDirectory logs;
};

TEST_P(LostOutput, AServerWhoseOutputIsNoLongerReadServesOn) {
  // Standard output a pipe (a FIFO here) read only for the start line, as
  // `crate3-com2 | head -1` does.
  const fs::path fifo = logs.path() / "out.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  HeadlessProcess server(program(), store(), logs.path());
  EXPECT_NE(read_line(reader).find(" start "), std::string::npos);
  ::close(reader);

  EXPECT_EQ(dir().status, 0);
  EXPECT_EQ(dir().status, 0) << "the server is still there after its log line failed";
  EXPECT_EQ(error_once_told(server, "Broken pipe"),
            program() +
                ": Can't write the log to standard output: Broken pipe (the server goes on without those lines)\n");
  EXPECT_EQ(server.stop(), 128 + SIGTERM);
  EXPECT_FALSE(fs::exists(fs::symlink_status(store() / GetParam().port)));
  EXPECT_FALSE(fs::exists(store() / ("." + std::string(GetParam().port) + ".owner")));
}

TEST_P(LostOutput, ALogFileThatCannotBeWrittenIsToldOnce) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  HeadlessProcess server(program(), store(), logs.path(), {"--log", "/dev/full"});
  ASSERT_TRUE(server.wait_for_output(" start ")) << server.err();
  EXPECT_EQ(dir().status, 0);
  EXPECT_EQ(dir().status, 0);
  EXPECT_EQ(error_once_told(server, "No space"),
            program() +
                ": Can't write the log /dev/full: No space left on device (the server goes on without those "
                "lines)\n");
  EXPECT_TRUE(server.wait_for_output(" dir - ")) << "standard output still gets every line";
  EXPECT_EQ(server.stop(), 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Servers, LostOutput,
                         ::testing::Values(Server{"crate3-com2", "COM2"}, Server{"crate1", "COM1"}), server_name);

}  // namespace
}  // namespace crate::e2e
