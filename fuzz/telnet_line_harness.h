// The telnet-to-line path of a network connection: the fuzz input, after a
// choice byte, is what a telnet peer sends, fed to a TelnetFilter in pieces
// of the chosen size (1 to 16 bytes; 0: all at once), and the line's bytes
// that come out are read by the packet reader until they are used up.
//
// Invariants: no read gives more of the line's bytes than it took in; the
// bytes come out the same whatever the pieces; what waits to go to the peer
// stays bounded; and the bytes, sent through the filter and received by a
// second one, come out as they went in (the NUL that goes after a CR is the
// one the receiver drops).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "link/packet.h"
#include "link/parameters.h"
#include "platform/telnet_filter.h"

namespace crate::fuzz {

// The line's bytes of raw through a fresh filter, piece bytes at a time.
inline std::vector<std::uint8_t> through_filter(TelnetFilter& filter, std::span<const std::uint8_t> raw,
                                                std::size_t piece) {
  std::vector<std::uint8_t> data;
  const std::size_t step = piece == 0 ? (raw.empty() ? 1 : raw.size()) : piece;
  std::vector<std::uint8_t> out(step);
  for (std::size_t at = 0; at < raw.size(); at += step) {
    const std::span<const std::uint8_t> part = raw.subspan(at, std::min(step, raw.size() - at));
    const std::size_t count = filter.receive(part, out);
    FUZZ_CHECK(count <= part.size());
    data.insert(data.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count));
    FUZZ_CHECK(filter.outgoing().size() <= MAX_PENDING_ANSWERS);
  }
  return data;
}

inline void run_telnet_line(std::span<const std::uint8_t> input) {
  InputReader in(input);
  const std::size_t piece = in.byte() % 17;
  const std::span<const std::uint8_t> raw = in.rest();

  TelnetFilter whole;
  const std::vector<std::uint8_t> data = through_filter(whole, raw, 0);
  TelnetFilter pieces;
  FUZZ_CHECK(through_filter(pieces, raw, piece) == data);

  // Back through the filter to a second one: the same bytes.
  TelnetFilter sender;
  sender.send(raw);
  const std::vector<std::uint8_t> wire(sender.outgoing().begin(), sender.outgoing().end());
  TelnetFilter receiver;
  FUZZ_CHECK(through_filter(receiver, wire, piece) == std::vector<std::uint8_t>(raw.begin(), raw.end()));

  // The packet reader over the line's bytes.
  LinkParameters parameters;
  FuzzPort port(data);
  PacketLink link(port, parameters, nullptr);
  PacketBuffer buffer{};
  while (port.unread() > 0) {
    const std::size_t before = port.unread();
    int length = -1;
    int sequence = -1;
    const std::uint8_t type = link.receive_packet(length, sequence, buffer);
    if (type != 0) FUZZ_CHECK(length >= 0 && length <= MAX_SEND_DATA);
    FUZZ_CHECK(port.unread() < before || type != 0);
  }
}

}  // namespace crate::fuzz
