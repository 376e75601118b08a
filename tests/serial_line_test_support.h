// What the tests of the host serial line and of its COM ports share: a
// program at the other end of a line, another program's pseudo-terminal that
// must be left alone, and fixtures that run each test in a temporary current
// directory, one of them with a COM2 entry that leads to a device.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fakes/bytes.h"
#include "fakes/temp_cwd.h"
#include "platform/com_link_posix.h"
#include "platform/serial_line_posix.h"

namespace crate::serial_line_test {

inline constexpr std::chrono::milliseconds GENEROUS{2000};  // only ever waited out when a test fails

using fakes::bytes_of;

inline void send_to(int fd, std::string_view bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Reads from fd until `count` bytes came or nothing more comes.
inline std::string receive_from(int fd, std::size_t count) {
  std::string seen;
  pollfd p{fd, POLLIN, 0};
  while (seen.size() < count && ::poll(&p, 1, static_cast<int>(GENEROUS.count())) > 0) {
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - seen.size()));
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

// A program at the other end of the line: opens a path raw.
class OtherEnd {
 public:
  explicit OtherEnd(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios mode{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(fd_, TCSANOW, &mode);
    }
  }
  ~OtherEnd() { close(); }
  bool is_open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(std::string_view bytes) const { send_to(fd_, bytes); }
  // Reads until `count` bytes came or nothing more comes.
  std::string receive(std::size_t count) const { return receive_from(fd_, count); }

 private:
  int fd_;
};

// Another program's pseudo-terminal, both ends held open by the test: what
// the kernel gives a killed server's terminal number to. Someone has typed a
// line there that the program has not read yet.
class OtherTerminal {
 public:
  static constexpr std::string_view TYPED = "typed\n";
  OtherTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string path = ::ptsname(master_);
    program_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (program_ < 0 || ::write(master_, TYPED.data(), TYPED.size()) != static_cast<ssize_t>(TYPED.size())) return;
    pollfd typed{program_, POLLIN, 0};  // the line has reached the program's end
    if (::poll(&typed, 1, static_cast<int>(GENEROUS.count())) == 1) path_ = path;
  }
  ~OtherTerminal() {
    if (program_ >= 0) ::close(program_);
    if (master_ >= 0) ::close(master_);
  }
  OtherTerminal(const OtherTerminal&) = delete;
  OtherTerminal& operator=(const OtherTerminal&) = delete;
  const std::string& path() const { return path_; }
  // True when no server has had the terminal for its line: nobody holds it
  // exclusively (TIOCEXCL or a flock), it is in the cooked mode that a new
  // terminal has (not made raw), and the typed line still waits for its
  // program (not read, nor flushed).
  bool left_alone() const {
    termios mode{};
    if (::tcgetattr(master_, &mode) != 0 || (mode.c_lflag & (ICANON | ECHO)) != (ICANON | ECHO)) return false;
    int waiting = 0;
    if (::ioctl(program_, FIONREAD, &waiting) != 0 || waiting != static_cast<int>(TYPED.size())) return false;
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return unlocked;
  }

 private:
  int master_;
  int program_ = -1;
  std::string path_;  // empty when the terminal could not be made
};

// A pseudo-terminal whose far end the test holds (raw), as an emulator or a
// relay does: the line opens its program end by path, and the test can close
// the far end, which hangs the line up.
class TerminalPair {
 public:
  TerminalPair() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    termios mode{};
    if (::tcgetattr(master_, &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(master_, TCSANOW, &mode);
    }
    path_ = ::ptsname(master_);
  }
  ~TerminalPair() { close(); }
  TerminalPair(const TerminalPair&) = delete;
  TerminalPair& operator=(const TerminalPair&) = delete;
  const std::string& path() const { return path_; }
  int far_end() const { return master_; }
  void close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void send(std::string_view bytes) const { send_to(master_, bytes); }
  std::string receive(std::size_t count) const { return receive_from(master_, count); }

 private:
  int master_;
  std::string path_;  // empty when the terminal could not be made
};

// A test in a temporary current directory, where the ports are looked for.
class PortTest : public ::testing::Test {
 protected:
  std::unique_ptr<SerialLine> open_com1() { return open_serial_port(1, error_, shown_); }
  // Reads what the line received, up to count bytes.
  static std::string received(SerialLine& line, std::size_t count) {
    std::string seen;
    while (seen.size() < count) {
      const auto byte = line.read_byte(GENEROUS);
      if (!byte) break;
      seen += static_cast<char>(*byte);
    }
    return seen;
  }
  static std::string link_target(const char* link) {
    std::error_code error;
    return std::filesystem::read_symlink(link, error).string();
  }

  fakes::TempCwd cwd_;
  std::string error_;
  std::string shown_;
};

// A device reached through a COM2 entry: here the far end of a pseudo-terminal
// that the test holds, as an emulator would.
class DeviceEntryTest : public PortTest {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    device_ = ::ptsname(master_);
    std::filesystem::create_symlink(device_, "COM2");
  }
  void TearDown() override { ::close(master_); }
  int master_ = -1;
  std::string device_;
};

}  // namespace crate::serial_line_test
