// One server's worth of transfer records over a ScriptedPort, with a
// TransferHost that records its calls, for the send_file and receive_file
// tests.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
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
  // A plain name is taken as it is (cut to nine), unless the test refuses it.
  int name_received_file(std::span<const std::uint8_t> name) override {
    plain_names.emplace_back(name.begin(), name.end());
    if (name_result == -1) {
      error_text = "PC: No file name";
      send_error();
      return -1;
    }
    request_->file_name = BLANK_NAME;
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), NAME_SIZE), request_->file_name.begin());
    return 0;
  }
  void next_file() override { ++next_files; }
  // The next of more_files (each name with a '.' and its type letter), put
  // into the buffer as hold_file does.
  int load_next_file() override {
    ++next_loads;
    if (more_files.empty()) return 0;
    const auto [name, bytes] = more_files.front();
    more_files.erase(more_files.begin());
    std::copy(bytes.begin(), bytes.end(), buffer_->data.begin());
    buffer_->count = static_cast<std::uint16_t>(bytes.size());
    request_->file_name = BLANK_NAME;
    std::copy(name.begin(), name.end(), request_->file_name.begin());
    request_->file_type = name.substr(name.find('.') + 1).front();
    return 1;
  }
  void attach(CurrentRequest& request, FileBuffer& buffer) {
    request_ = &request;
    buffer_ = &buffer;
  }

  int load_result = 0;
  int name_result = 0;
  int next_files = 0;
  int next_loads = 0;
  std::vector<std::string> plain_names;
  std::vector<std::pair<std::string, std::string>> more_files;  // name, bytes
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
  CurrentRequest* request_ = nullptr;
  FileBuffer* buffer_ = nullptr;
};

struct TransferRig {
  explicit TransferRig(std::uint16_t buffer_size = 29500) : buffer(buffer_size) { host.attach(request, buffer); }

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
