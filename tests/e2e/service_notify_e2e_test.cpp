// A server started by systemd for a unit of Type=notify: it says READY=1 on
// the socket named by NOTIFY_SOCKET once its line is open, and never when it
// cannot start. The test plays systemd's part with a datagram socket of its
// own.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "e2e/harness_posix.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;

// The service manager's end: a datagram socket bound in a fresh directory,
// named in NOTIFY_SOCKET while it lives (the servers inherit it).
class NotifySocket {
 public:
  NotifySocket() : path_(directory_.path() / "notify") {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path_.string();
    if (fd_ < 0 || name.size() >= sizeof(address.sun_path)) std::abort();
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) std::abort();
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The next message, waiting up to limit; nullopt when none came.
  std::optional<std::string> receive(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  TemporaryDirectory directory_;
  fs::path path_;
  int fd_ = -1;
};

class ServiceNotify : public ::testing::TestWithParam<const char*> {
 protected:
  const fs::path& store() const { return directory.path(); }
  void put_store_files() {
    put_line_config(store());
    fs::copy_file(program_path("IBMPC.D"), store() / "IBMPC.D");
  }

  NotifySocket manager;
  TemporaryDirectory directory;
  TemporaryDirectory logs;
};

TEST_P(ServiceNotify, ReadyOnceTheLineIsOpen) {
#ifndef CRATE_HAVE_LIBSYSTEMD
  GTEST_SKIP() << "built without libsystemd: the servers tell no service manager";
#endif
  put_store_files();
  HeadlessProcess server(GetParam(), store(), logs.path());
  const std::optional<std::string> message = manager.receive();
  ASSERT_TRUE(message.has_value()) << server.err();
  // The line is open when it says so: the published COM1 is there.
  EXPECT_TRUE(fs::is_symlink(store() / "COM1"));
  EXPECT_EQ(message->rfind("READY=1\nSTATUS=COM1 at 9600 bit/s: /dev/pts/", 0), 0u) << *message;
  EXPECT_EQ(message->find('\n', 8), std::string::npos) << *message;  // the status is one line
  EXPECT_EQ(m100(store(), {"dir"}).status, 0);
  EXPECT_FALSE(manager.receive(std::chrono::milliseconds(0)).has_value());  // once
}

TEST_P(ServiceNotify, NotReadyWhenTheStoreLacksItsFiles) {
  // CTRL.MDM for crate3-com1, IBMPC.D for crate1: the start ends before the line.
  const ProgramRun run = run_program(program_path(GetParam()), {}, store());
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(manager.receive(std::chrono::milliseconds(0)).has_value());
}

TEST_P(ServiceNotify, NotReadyWhenTheLineCannotBeOpened) {
  put_store_files();
  const ProgramRun run = run_program(program_path(GetParam()), {"--line", "/nonexistent/ttyUSB0"}, store());
  EXPECT_NE(run.status, 0);
  EXPECT_FALSE(manager.receive(std::chrono::milliseconds(0)).has_value());
}

std::string server_name(const ::testing::TestParamInfo<const char*>& param) {
  return std::string(param.param) == "crate1" ? "crate1" : "crate3";
}

INSTANTIATE_TEST_SUITE_P(Servers, ServiceNotify, ::testing::Values("crate3-com1", "crate1"), server_name);

}  // namespace
}  // namespace crate::e2e
