// The packet trace: one line for every packet that goes over the line, both
// ways, written to a LogSink (which puts the time stamp in front), so that a
// user whose Model 100 gets no answer can see what was sent and received.
//
//   2026-12-30T09:28:01.123456Z recv G seq 0 len 1 check good "D"
//   2026-12-30T09:28:01.123502Z sent S seq 0 len 7 check good "~! @-#&"
//
// The data is the field as it travels, printable characters as they are,
// others escaped ("\r", "\x01"). Nothing is allocated.
#pragma once

#include "link/packet.h"
#include "platform/log_sink.h"

namespace crate {

class PacketTrace final : public PacketTap {
 public:
  explicit PacketTrace(LogSink& sink) : sink_(sink) {}

  void packet_sent(std::uint8_t type, int sequence, std::span<const std::uint8_t> data) override;
  void packet_received(std::uint8_t type, int sequence, std::span<const std::uint8_t> data, bool check_good) override;

 private:
  void trace(std::string_view direction, std::uint8_t type, int sequence, std::span<const std::uint8_t> data,
             bool check_good);

  LogSink& sink_;
};

}  // namespace crate
