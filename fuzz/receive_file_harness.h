// The whole receiving machine: receive_file over a line that brings the fuzz
// input, with a host that checks the FileBuffer whenever it is asked to store.
//
// The first byte holds the choices: bit 0 framed mode, bits 1-2 the
// FileBuffer's size (29500, 24576, a small size from the next byte, 0), bit 3
// a store that fails. Then the Send-Init: its length (modulo 92) and its
// bytes. In raw mode the rest is the line as it is; in framed mode it is
// records of type, number, length and data, each sent as a packet with its
// check computed (type 0xFF: the data goes on the line as it is), so that
// the input reaches the states past the check. The check is the one the
// Send-Init agrees on: a full Kermit's CHKT of '2' or '3' gives the 12-bit
// sum or the CRC, anything else type 1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/edition.h"
#include "fuzz_support.h"
#include "link/transfer.h"
#include "platform/file_buffer.h"

namespace crate::fuzz {

inline constexpr std::uint8_t RAW_RECORD = 0xFF;

// Stores nothing; checks what receive_file hands over.
class CheckingHost final : public TransferHost {
 public:
  CheckingHost(PacketLink& link, const FileBuffer& buffer, CurrentRequest& request, bool fail)
      : link_(link), buffer_(buffer), request_(request), fail_(fail) {}

  int load_request_file() override {
    FUZZ_CHECK(false);  // never called while receiving
    return -1;
  }
  // A full Kermit's file is refused when too large or of another size than announced.
  void refuse_transfer(std::string_view reason) override {
    FUZZ_CHECK(reason == FILE_TOO_LARGE || reason == SIZE_NOT_AS_ANNOUNCED || reason == BAD_ATTRIBUTES);
    link_.send_packet('E', 0, {reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size()});
  }
  // A plain name: refused when it begins with a blank, else stored as PLAIN.DO.
  int name_received_file(std::span<const std::uint8_t> name) override {
    if (!name.empty() && name[0] == ' ') return -1;
    constexpr std::string_view plain = "PLAIN.DO ";
    std::copy(plain.begin(), plain.end(), request_.file_name.begin());
    return 0;
  }
  void next_file() override { FUZZ_CHECK(saves + discarded >= 0); }
  int load_next_file() override {
    FUZZ_CHECK(false);  // never called while receiving
    return -1;
  }
  int save_received_file() override {
    ++saves;
    FUZZ_CHECK(buffer_.count <= buffer_.size());
    FUZZ_CHECK(buffer_.position <= buffer_.size());
    FUZZ_CHECK(buffer_.data.size() == buffer_.size());
    // What no data packet brought is zeros.
    for (std::size_t i = buffer_.position; i < buffer_.count; ++i) FUZZ_CHECK(buffer_.data[i] == 0);
    FUZZ_CHECK(request_.file_name[NAME_SIZE] == '\0');
    if (!fail_) return 0;
    constexpr std::string_view error = "PC: Directory Full Error";
    link_.send_packet('E', 0, {reinterpret_cast<const std::uint8_t*>(error.data()), error.size()});
    return -1;
  }

  int saves = 0;
  int discarded = 0;

 private:
  PacketLink& link_;
  const FileBuffer& buffer_;
  CurrentRequest& request_;
  bool fail_;
};

// The records after the Send-Init, framed with block_check (a Send-Init or
// Init-Info record with check 1).
inline std::vector<std::uint8_t> framed_line(InputReader& in, int block_check = BLOCK_CHECK_1) {
  std::vector<std::uint8_t> line;
  while (in.remaining() > 0) {
    const std::uint8_t type = in.byte();
    const std::uint8_t sequence = in.byte();
    const auto data = in.bytes(in.byte() % (MAX_SEND_DATA + 1));
    if (type == RAW_RECORD) {
      line.insert(line.end(), data.begin(), data.end());
    } else {
      append_frame(line, type, sequence, data, block_check);
    }
  }
  return line;
}

inline std::uint16_t buffer_size_for(std::uint8_t choice, InputReader& in) {
  switch ((choice >> 1) & 3) {
    case 0: return V3_EDITION.file_buffer_size;
    case 1: return V1_EDITION.file_buffer_size;
    case 2: return static_cast<std::uint16_t>(in.byte() * 2);
    default: return 0;
  }
}

inline void run_receive_file(std::span<const std::uint8_t> input) {
  InputReader in(input);
  const std::uint8_t choice = in.byte();
  const bool framed = (choice & 1) != 0;
  const bool fail_store = (choice & 8) != 0;
  FileBuffer buffer(buffer_size_for(choice, in));
  PacketBuffer packet_data{};
  const auto send_init = in.bytes(in.byte() % (MAX_SEND_DATA + 1));
  std::copy(send_init.begin(), send_init.end(), packet_data.begin());
  const int send_init_length = static_cast<int>(send_init.size());
  // Framed records carry the check a full Kermit's Send-Init agrees on.
  const bool full = full_send_init(send_init_length);
  const int agreed = requested_block_check(send_init, send_init_length);
  const std::vector<std::uint8_t> line =
      framed ? framed_line(in, agreed) : std::vector<std::uint8_t>(in.rest().begin(), in.rest().end());

  LinkParameters parameters;
  FuzzPort port(line, &parameters);
  PacketLink link(port, parameters, nullptr);
  CurrentRequest request;
  PacketBuffer ack_data{};
  TransferState state;
  CheckingHost host(link, buffer, request, fail_store);
  Transfer transfer{link, parameters, buffer, request, packet_data, ack_data, state, host};

  port.check_frames_with(&parameters, &link);
  const int result = receive_file(transfer, send_init_length);

  FUZZ_CHECK(result == TRANSFER_DONE || result == TRANSFER_GIVEN_UP);
  // The Model 100 sends one file; a full Kermit any number, then its break.
  FUZZ_CHECK(full || host.saves <= 1);
  FUZZ_CHECK(result != TRANSFER_DONE || !fail_store || host.saves == 0);  // a full Kermit's break alone
  FUZZ_CHECK(result != TRANSFER_DONE || full || host.saves == 1);
  FUZZ_CHECK(state.full_peer == full);
  FUZZ_CHECK(link.block_check() == BLOCK_CHECK_1);  // the transfer's check ends with it
  FUZZ_CHECK(buffer.count <= buffer.size() && buffer.position <= buffer.size());
  FUZZ_CHECK(state.sequence >= 0 && state.sequence < 64);
  FUZZ_CHECK(state.tries >= 0 && state.tries <= MAX_TRIES + 1);
  FUZZ_CHECK(state.data_length >= 0 && state.data_length <= MAX_SEND_DATA);
  FUZZ_CHECK(request.file_name[NAME_SIZE] == '\0');
  FUZZ_CHECK(parameters.max_length <= MAX_PACKET_LENGTH && parameters.timeout >= MIN_TIMEOUT);
  FUZZ_CHECK(port.writes >= 1);  // the Send-Init is always answered
}

}  // namespace crate::fuzz
