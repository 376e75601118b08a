// A server for tests of the request handlers: a Server over in-memory files,
// a screen that records what it was asked to show, and a port that records
// every byte sent, with the packets decoded back into type, sequence and data.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/edition.h"
#include "core/server.h"
#include "core/server_screen.h"
#include "fakes/fake_files.h"
#include "fakes/fake_store_lock.h"
#include "fakes/recording_screen.h"
#include "fakes/scripted_port.h"
#include "link/packet.h"

namespace crate::fakes {

// One packet as it went out.
struct SentPacket {
  char type = 0;
  int sequence = -1;
  std::string data;
  bool check_good = false;

  bool operator==(const SentPacket&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SentPacket& p) {
  return out << "'" << p.type << "' seq " << p.sequence << " \"" << p.data << "\""
             << (p.check_good ? "" : " (bad check)");
}

inline SentPacket packet(char type, int sequence, std::string_view data = {}) {
  return SentPacket{type, sequence, std::string(data), true};
}

// Takes the bytes sent apart into packets: SOH, LEN, SEQ, TYPE, data, CHECK;
// whatever stands between packets (padding, end-of-line) is skipped.
inline std::vector<SentPacket> decode_packets(std::span<const std::uint8_t> bytes) {
  std::vector<SentPacket> packets;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != SOH) {
      ++i;
      continue;
    }
    if (i + 4 >= bytes.size()) break;
    const int length = unchar(bytes[i + 1]);
    if (length < 3 || i + 2 + static_cast<std::size_t>(length) > bytes.size()) break;
    SentPacket p;
    p.sequence = unchar(bytes[i + 2]);
    p.type = static_cast<char>(bytes[i + 3]);
    const std::size_t data_end = i + 1 + static_cast<std::size_t>(length);  // index of CHECK
    p.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(i + 4),
                  bytes.begin() + static_cast<std::ptrdiff_t>(data_end));
    std::uint8_t sum = 0;
    for (std::size_t k = i + 1; k < data_end; ++k) sum = static_cast<std::uint8_t>(sum + bytes[k]);
    p.check_good = bytes[data_end] == tochar(packet_check(sum));
    packets.push_back(p);
    i = data_end + 1;
  }
  return packets;
}

// A Server with its fakes. The main directory is selected, as at start.
class RecordingServer {
 public:
  explicit RecordingServer(const Edition& edition = V3_EDITION) : server(edition, files, lock, port, screen) {}

  // Puts a request's data field into packet_data as the packet reader leaves
  // it: the characters, then a NUL.
  void request_data(std::string_view data) {
    server.packet_data.fill(0);
    std::copy(data.begin(), data.end(), server.packet_data.begin());
  }

  std::vector<SentPacket> packets() const { return decode_packets(port.sent()); }

  FakeFiles files;
  FakeStoreLock lock{&files.calls};
  ScriptedPort port;
  RecordingScreen screen;
  Server server;
};

}  // namespace crate::fakes
