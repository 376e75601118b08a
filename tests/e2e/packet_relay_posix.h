// A relay between a server's line and a pseudo-terminal of its own, for a
// client that is to see the server's packets changed on their way: every
// packet from the server passes through a rewrite function, which sees the
// packets the client sent so far; everything else passes as it is, both ways.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace crate::e2e {

// One packet from SOH to its last check character.
using PacketBytes = std::vector<std::uint8_t>;

class PacketRelay {
 public:
  // Gives the packet the client is to get (the same one, or another), given
  // the server's packet and the type letters of the client's packets so far.
  using Rewrite = std::function<PacketBytes(const PacketBytes& packet, const std::string& client_types)>;

  // Opens the server's line (a pseudo-terminal's path) and a new
  // pseudo-terminal for the client, raw both; relays until destroyed.
  PacketRelay(const std::filesystem::path& server_line, Rewrite rewrite);
  ~PacketRelay();
  PacketRelay(const PacketRelay&) = delete;
  PacketRelay& operator=(const PacketRelay&) = delete;

  // The client's side, to give m100 as its --line.
  const std::string& client_line() const { return client_line_; }

 private:
  void run();

  int server_ = -1;
  int master_ = -1;
  int slave_ = -1;  // held open, so that the client's side stays up between runs
  std::string client_line_;
  Rewrite rewrite_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A packet framed with the one-character check: SOH, LEN, SEQ, TYPE, data, CHECK.
PacketBytes check_one_packet(char type, int sequence, const std::string& data);

}  // namespace crate::e2e
