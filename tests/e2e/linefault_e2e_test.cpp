// linefault, the relay of the fault and pacing runs: a server side that is a
// pseudo-terminal of its own, and the laps that count what went over the line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/harness_posix.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t count_laps(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("lap: "); at != std::string::npos; at = text.find("lap: ", at + 1)) ++count;
  return count;
}

// Asks the relay for a lap and gives its line up to the time at its end.
std::string lap(HeadlessProcess& relay) {
  const std::size_t before = count_laps(relay.err());
  ::kill(relay.pid(), SIGUSR1);
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    const std::string text = relay.err();
    const std::size_t start = text.rfind("linefault: lap: ");
    if (count_laps(text) > before && text.find('\n', start) != std::string::npos) {
      return text.substr(start, text.find("; ", text.find("to the client", start)) - start);
    }
    std::this_thread::sleep_for(2ms);
  }
  return "no lap";
}

bool wait_for_link(const fs::path& link) {
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    std::error_code ignored;
    if (fs::is_symlink(link, ignored)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

int open_raw(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios mode{};
  if (fd >= 0 && ::tcgetattr(fd, &mode) == 0) {
    ::cfmakeraw(&mode);
    ::tcsetattr(fd, TCSANOW, &mode);
  }
  return fd;
}

// Reads until `count` bytes are in, or 5 s pass.
std::string read_bytes(int fd, std::size_t count) {
  std::string bytes;
  for (auto end = std::chrono::steady_clock::now() + 5s;
       bytes.size() < count && std::chrono::steady_clock::now() < end;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// An option's value follows it as the next word or after '='.
TEST(LinefaultRelay, OptionValuesFollowAsTheNextWordOrAfterAnEqualsSign) {
  TemporaryDirectory directory;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--seed", "x"}, std::vector<std::string>{"--seed=x"}}) {
    const ProgramRun run = run_program(program_path("tools/linefault/linefault"), arguments, directory.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("linefault: bad value for --seed: x\n", 0), 0u) << run.err;
  }
  const ProgramRun flag = run_program(program_path("tools/linefault/linefault"), {"--corrupt-any=1"}, directory.path());
  EXPECT_EQ(flag.status, 2);
  EXPECT_EQ(flag.err.rfind("linefault: unknown option or missing value: --corrupt-any=1\n", 0), 0u) << flag.err;
}

TEST(LinefaultRelay, ServerSidePtyCarriesBothWaysAndLapsCountCharactersAndPackets) {
  TemporaryDirectory directory;
  HeadlessProcess relay("tools/linefault/linefault", directory.path(), directory.path(),
                        {"--line-pty", "SERVER", "--publish", "CLIENT", "--pace", "96000"});
  ASSERT_TRUE(wait_for_link(directory.path() / "SERVER") && wait_for_link(directory.path() / "CLIENT"));
  const int server = open_raw(directory.path() / "SERVER");
  const int client = open_raw(directory.path() / "CLIENT");
  ASSERT_GE(server, 0);
  ASSERT_GE(client, 0);

  const std::string request = "\x01#AB\r";
  const std::string answers = "\x01$Y\r\x01%Y\r";
  ASSERT_EQ(::write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  EXPECT_EQ(read_bytes(server, request.size()), request);
  ASSERT_EQ(::write(server, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  EXPECT_EQ(read_bytes(client, answers.size()), answers);

  EXPECT_EQ(lap(relay), "linefault: lap: 5 characters, 1 packets to the server; 8 characters, 2 packets to the client");
  // A lap starts afresh: nothing went over since.
  EXPECT_EQ(lap(relay), "linefault: lap: 0 characters, 0 packets to the server; 0 characters, 0 packets to the client");

  ::close(server);
  ::close(client);
  EXPECT_EQ(relay.stop(), 0);
  // Both links are the relay's own and go with it.
  EXPECT_FALSE(fs::is_symlink(directory.path() / "SERVER"));
  EXPECT_FALSE(fs::is_symlink(directory.path() / "CLIENT"));
}

}  // namespace
}  // namespace crate::e2e
