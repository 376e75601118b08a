// Telnet on a network line, through libtelnet: what a Wi-Fi modem or a
// telnet client puts around the bytes of the line is taken off on the way in
// and put on on the way out, so that the packet reader sees the line's bytes
// alone.
//
// Both sides negotiate the same: binary both ways and no go-ahead (offered
// by start, and agreed to when the peer asks), echo and line mode refused;
// every other option is refused as libtelnet's Q method does. On the way in
// a doubled 0xFF is one byte, a NUL after a CR is dropped (CR NUL is how a
// telnet peer outside binary mode sends a bare CR), and commands and
// sub-negotiations, of any length and split across reads anywhere, are taken
// off (libtelnet bounds what a sub-negotiation may hold). On the way out
// 0xFF is doubled, and a CR is followed by a NUL while the peer has not
// agreed to binary.
//
// What is to go to the peer (answers to its negotiation, and sent data)
// collects in outgoing() until the caller takes it; answers beyond
// MAX_PENDING_ANSWERS bytes not yet taken are dropped (a peer that
// negotiates without reading cannot make it grow). Not thread-safe: the
// network line serializes its use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace crate {

enum class TelnetMode { AUTO, ON, OFF };

inline constexpr std::uint8_t TELNET_IAC = 255;
inline constexpr std::size_t MAX_PENDING_ANSWERS = 4096;

class TelnetFilter {
 public:
  TelnetFilter();
  ~TelnetFilter();
  TelnetFilter(const TelnetFilter&) = delete;
  TelnetFilter& operator=(const TelnetFilter&) = delete;

  // The opening negotiation: WILL and DO BINARY, WILL and DO SUPPRESS-GO-AHEAD.
  void start();
  // Takes raw bytes from the peer; the line's bytes among them are written
  // to data (at most raw.size() of them, which data must hold). Their count.
  std::size_t receive(std::span<const std::uint8_t> raw, std::span<std::uint8_t> data);
  // Puts the line's bytes on the way out, as they go on the wire.
  void send(std::span<const std::uint8_t> bytes);

  // What is to go to the peer, in order; take() removes the first count.
  std::span<const std::uint8_t> outgoing() const { return outgoing_; }
  void take(std::size_t count);

  // Whether the peer agreed to receive binary (then a CR needs no NUL), and
  // to send binary.
  bool binary_out() const { return binary_out_; }
  bool binary_in() const { return binary_in_; }

 private:
  static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
  void take_data(const char* bytes, std::size_t size);

  telnet_t* telnet_;
  std::vector<std::uint8_t> outgoing_;
  bool sending_data_ = false;  // outgoing bytes now are data, not answers
  std::span<std::uint8_t> data_;
  std::size_t data_count_ = 0;
  bool after_cr_ = false;
  bool binary_out_ = false;
  bool binary_in_ = false;
};

}  // namespace crate
