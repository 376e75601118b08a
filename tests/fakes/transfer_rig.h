// One server's worth of transfer records over a ScriptedPort, with a
// TransferHost that records its calls, for the send_file and receive_file
// tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fakes/scripted_port.h"
#include "link/transfer.h"

namespace crate::fakes {

// Load and save as the store would, with results the test chooses. A failed
// call sends an 'E' packet first, as report_error does.
class RecordingHost final : public TransferHost {
 public:
  explicit RecordingHost(PacketLink& link) : link_(link) {}

  int load_request_file() override {
    ++loads;
    if (load_result == -1) send_error();
    return load_result;
  }
  int save_received_file() override {
    ++saves;
    if (save_result == -1) send_error();
    return save_result;
  }

  void refuse_transfer(std::string_view reason) override {
    ++refusals;
    error_text = std::string(reason);
    send_error();
  }

  int load_result = 0;
  int refusals = 0;
  int save_result = 0;
  int loads = 0;
  int saves = 0;
  std::string error_text = "PC: Directory Full Error";

 private:
  void send_error() {
    link_.send_packet('E', 0, std::span(reinterpret_cast<const std::uint8_t*>(error_text.data()), error_text.size()));
  }
  PacketLink& link_;
};

struct TransferRig {
  explicit TransferRig(std::uint16_t buffer_size = 29500) : buffer(buffer_size) {}

  // The Model 100's packet, arriving while the server reads.
  void answer(char type, int sequence, std::string_view data = {}, int block_check = BLOCK_CHECK_1) {
    port.incoming(kermit_frame(type, sequence, data, 13, block_check));
  }
  void answer_with_bad_check(char type, int sequence, std::string_view data = {}, int block_check = BLOCK_CHECK_1) {
    auto f = kermit_frame(type, sequence, data, 13, block_check);
    f[f.size() - 2] = static_cast<std::uint8_t>(f[f.size() - 2] ^ 1);
    port.incoming(f);
  }
  // A file of `bytes` ready to send under `name`.
  void hold_file(std::string_view bytes, std::string_view name = "HELLO.DO", char type = 'D') {
    std::copy(bytes.begin(), bytes.end(), buffer.data.begin());
    buffer.count = static_cast<std::uint16_t>(bytes.size());
    request.file_type = type;
    request.file_name = BLANK_NAME;
    std::copy(name.begin(), name.end(), request.file_name.begin());
  }
  // The frames the server sent, one per write.
  std::vector<std::vector<std::uint8_t>> sent() const { return port.writes; }

  ScriptedPort port;
  LinkParameters parameters;
  PacketLink link{port, parameters, nullptr};
  FileBuffer buffer;
  CurrentRequest request;
  PacketBuffer packet_data{};
  PacketBuffer ack_data{};
  TransferState state;
  RecordingHost host{link};
  Transfer transfer{link, parameters, buffer, request, packet_data, ack_data, state, host};
};

using Frames = std::vector<std::vector<std::uint8_t>>;

}  // namespace crate::fakes
