/*
 * Passes bytes between a server's line and a client's pseudo-terminal on one background thread.
 * Client bytes go on unchanged while their packet type letters are collected; server bytes wait
 * until a packet is whole, then the rewrite's result goes out in its place. Both terminals are
 * made raw before the thread starts, and the destructor joins it before closing the descriptors it
 * uses. A rewrite can build its replacement with the packet function here.
 */
#include "e2e/packet_relay_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace crate::e2e {

namespace {

constexpr std::uint8_t SOH = 1;

void make_raw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

void write_all(int fd, const std::uint8_t* bytes, std::size_t n) {
  // A write may take only part of the bytes; an error drops the rest.
  while (n > 0) {
    const ssize_t w = ::write(fd, bytes, n);
    if (w <= 0) return;
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

PacketBytes check_one_packet(char type, int sequence, const std::string& data) {
  PacketBytes p;
  p.reserve(data.size() + 5);
  p.push_back(SOH);
  p.push_back(static_cast<std::uint8_t>(data.size() + 3 + 32));
  p.push_back(static_cast<std::uint8_t>(sequence + 32));
  p.push_back(static_cast<std::uint8_t>(type));
  for (const char c : data) p.push_back(static_cast<std::uint8_t>(c));
  unsigned sum = 0;
  for (std::size_t i = 1; i < p.size(); ++i) sum += p[i];
  sum &= 0xFF;
  // Folds the sum's top two bits into the low six. Type G, sequence 0, data D: 36 + 32 + 71 + 68 =
  // 207, plus 3 is 210, masked 18, sent as 50, the character 2.
  p.push_back(static_cast<std::uint8_t>(((sum + ((sum & 0xC0) >> 6)) & 0x3F) + 32));
  return p;
}

PacketRelay::PacketRelay(const std::filesystem::path& server_line, Rewrite rewrite) : rewrite_(std::move(rewrite)) {
  server_ = ::open(server_line.c_str(), O_RDWR | O_NOCTTY);
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (server_ < 0 || master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
  client_line_ = ptsname(master_);
  slave_ = ::open(client_line_.c_str(), O_RDWR | O_NOCTTY);
  make_raw(server_);
  make_raw(slave_);
  thread_ = std::thread([this] { run(); });
}

PacketRelay::~PacketRelay() {
  stop_ = true;
  thread_.join();
  ::close(server_);
  ::close(slave_);
  ::close(master_);
}

void PacketRelay::run() {
  std::string client_types;
  PacketBytes pending;        // from the server, not yet passed on
  std::size_t client_at = 0;  // from the client: where its packet's type is awaited
  std::uint8_t buffer[512];
  while (!stop_) {
    pollfd fds[2] = {{server_, POLLIN, 0}, {master_, POLLIN, 0}};
    // The 20 ms limit lets an idle loop notice stop_, which the destructor waits on.
    if (::poll(fds, 2, 20) <= 0) continue;
    // The client's side goes first, so a request's type is known before a reply read in the same
    // round is rewritten.
    if ((fds[1].revents & POLLIN) != 0) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        // The type letter is the fourth byte of a packet.
        if (buffer[i] == SOH) client_at = 1;
        else if (client_at > 0 && ++client_at == 4) {
          client_types += static_cast<char>(buffer[i]);
          client_at = 0;
        }
      }
      if (n > 0) write_all(server_, buffer, static_cast<std::size_t>(n));
    }
    if ((fds[0].revents & POLLIN) != 0) {
      const ssize_t n = ::read(server_, buffer, sizeof buffer);
      if (n > 0) pending.insert(pending.end(), buffer, buffer + n);
      // Whole packets go through the rewrite; bytes outside packets pass.
      for (;;) {
        std::size_t start = 0;
        while (start < pending.size() && pending[start] != SOH) ++start;
        write_all(master_, pending.data(), start);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
        // LEN leaves out SOH and itself, hence the 2: a LEN byte of 36 means 6 bytes in all. A
        // partial packet stays in pending for the next read.
        if (pending.size() < 2 || pending.size() < static_cast<std::size_t>(pending[1] - 32) + 2) break;
        const std::size_t length = static_cast<std::size_t>(pending[1] - 32) + 2;
        const PacketBytes packet(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
        const PacketBytes out = rewrite_(packet, client_types);
        write_all(master_, out.data(), out.size());
      }
    }
  }
}

}  // namespace crate::e2e
