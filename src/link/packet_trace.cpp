/*
 * Formats each packet report, sent or received, as one line of text in a fixed buffer and hands it
 * to the sink in a single call.
 */
#include "link/packet_trace.h"

#include <array>

namespace crate {

void PacketTrace::packet_sent(std::uint8_t type, int sequence, std::span<const std::uint8_t> data) {
  // An outgoing packet has no check to verify, so its line reads "check good".
  trace("sent", type, sequence, data, true);
}

void PacketTrace::packet_received(std::uint8_t type, int sequence, std::span<const std::uint8_t> data,
                                  bool check_good) {
  trace("recv", type, sequence, data, check_good);
}

void PacketTrace::trace(std::string_view direction, std::uint8_t type, int sequence, std::span<const std::uint8_t> data,
                        bool check_good) {
  LogText line;
  std::size_t used = append_text(direction, line, 0);
  used = append_text(" ", line, used);
  used = append_escaped(std::span(&type, 1), line, used, false, false);
  used = append_text(" seq ", line, used);
  used = append_number(sequence, line, used);
  used = append_text(" len ", line, used);
  used = append_number(static_cast<int>(data.size()), line, used);
  used = append_text(check_good ? " check good \"" : " check bad \"", line, used);
  // The data may fill all but the last character of the line, which is held back so that the
  // closing quote still fits after a long field.
  used = append_escaped(data, std::span(line).first(line.size() - 1), used, true, true);
  used = append_text("\"", line, used);
  sink_.write_line(std::string_view(line.data(), used));
}

}  // namespace crate
