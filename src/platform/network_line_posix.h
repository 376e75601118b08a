// The line of a network connection: a StreamLine (stream_line_posix.h) on a
// TCP socket, so that the buffer, the 7-bit mask, the rules for dropping
// input and the write stall limit are those of every line.
//
// Speed and modem lines are no-ops that succeed (DSR and CTS read as on), and
// no modem is attached. With telnet (TelnetMode::ON, or AUTO when the peer's
// first byte is IAC) the bytes pass through a TelnetFilter: the line's
// bytes alone are read, and the negotiation is answered; this end offers its
// own at once (ON) or when the peer turns out to speak telnet (AUTO).
//
// The connection is lost when the peer closes it ("by the peer"), on an
// error such as a reset or a keep-alive that went unanswered, when it sent
// nothing for its idle limit ("idle for N s"), or when it stopped reading
// (a write that could put nothing on the socket for LINE_STALL); it never
// comes back. A
// server's connection has TCP keep-alive, so that a peer that vanished
// without a word is dropped, and no Nagle delay, as has a client's.
//
// The reading side and the writing side may run on two threads (the V1.0
// reader): the telnet filter is shared under a lock. The socket stays
// blocking: a wait for input is one receive with a time limit.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/network_address_posix.h"
#include "platform/stream_line_posix.h"
#include "platform/telnet_filter.h"

namespace crate {

// TCP keep-alive of a server's connection: the first probe after this long
// without traffic, then KEEPALIVE_PROBES more KEEPALIVE_INTERVAL apart.
inline constexpr std::chrono::seconds KEEPALIVE_IDLE{60};
inline constexpr std::chrono::seconds KEEPALIVE_INTERVAL{10};
inline constexpr int KEEPALIVE_PROBES = 5;

struct NetworkLineSettings {
  TelnetMode telnet = TelnetMode::AUTO;
  std::chrono::milliseconds idle_limit{0};  // 0: none
};

class NetworkLine final : public StreamLine {
 public:
  // A connection that a server accepted, with the peer's address as the log
  // shows it; takes fd.
  static std::unique_ptr<NetworkLine> adopt(int fd, std::string peer, const NetworkLineSettings& settings);
  // A connection made to address (m100 --connect); AUTO is taken as OFF.
  // nullptr on failure, with "Can't connect to HOST:PORT: REASON" in error.
  static std::unique_ptr<NetworkLine> connect(const ListenAddress& address, const NetworkLineSettings& settings,
                                              std::string& error);
  ~NetworkLine() override;

  int set_speed(int bits_per_second, std::string& error) override {
    (void)bits_per_second;
    (void)error;
    return 0;
  }
  bool modem_attached() const override { return false; }
  ModemStatus modem_status() override { return {}; }
  void set_dtr_rts(bool on) override { (void)on; }

  const std::string& peer() const { return peer_; }
  // Whether telnet is spoken on the connection (so far: AUTO decides with
  // the peer's first byte).
  bool telnet() const;

 protected:
  std::ptrdiff_t read_now(std::span<std::uint8_t> into) override;
  std::ptrdiff_t read_waiting(std::span<std::uint8_t> into, int timeout_ms) override;
  std::span<const std::uint8_t> wire_bytes(std::span<const std::uint8_t> bytes) override;
  std::ptrdiff_t write_now(std::span<const std::uint8_t> bytes) override;
  // A peer that took nothing for LINE_STALL (its socket's buffers full: it
  // stopped reading) loses the connection.
  bool make_room() override;
  int wait_limit_ms() const override;
  void limit_passed() override;
  std::string describe_loss(int code) const override;

 private:
  NetworkLine(int fd, std::string peer, const NetworkLineSettings& settings);
  // Starts telnet: the filter, and this end's own offers sent.
  void start_telnet();
  // Sends what the filter has for the peer (the answers to its negotiation).
  void send_answers();
  // True when the connection has sent nothing for its idle limit.
  bool idle_too_long() const;
  // Receives what has come, waiting up to timeout_ms (0: not at all) for it
  // in one blocking receive: the line's bytes in into, as read_now counts.
  std::ptrdiff_t receive(std::span<std::uint8_t> into, int timeout_ms);

  std::string peer_;
  NetworkLineSettings settings_;
  TelnetMode mode_;  // AUTO until the first byte came
  std::chrono::steady_clock::time_point last_input_;
  int receive_timeout_ms_ = 0;       // the socket's SO_RCVTIMEO as last set
  mutable std::mutex telnet_mutex_;  // the filter, between the reading and the writing side
  std::unique_ptr<TelnetFilter> filter_;
  std::vector<std::uint8_t> wire_;     // the writing side's bytes as they go out
  std::vector<std::uint8_t> answers_;  // the reading side's answers as they go out
  std::array<std::uint8_t, SERIAL_READ_BUFFER_SIZE> raw_{};
};

}  // namespace crate
