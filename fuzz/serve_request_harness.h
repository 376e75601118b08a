// The request path as a whole: serve_request of a server over in-memory
// files and a line that brings the fuzz input, request after request until
// the line is used up.
//
// The first byte holds the choices: bit 0 the V1.0 edition (its smaller
// buffer), bit 1 framed mode (records of type, number, length and data, sent
// as packets with their checks, as receive_file's harness makes them), bit 2
// a store that already holds files (two in the main directory, a
// sub-directory with one), bits 3-5 a file operation that fails once (open,
// create, write, close, remove, a short write), bit 6 framed records with
// block check 3 (a full Kermit's packets after its Send-Init; Send-Init and
// Init-Info records keep type 1), bit 7 a full Kermit's requests: in framed
// mode every generic and load request record comes after C-Kermit's
// Init-Info (asking for the check of bit 6), so that its REMOTE commands,
// patterns and lists are reached, and the data of a generic record after its
// letter goes as one length-prefixed field. The rest is the line.
//
// After every request no file is left open, the store's lock is not held,
// the records hold what they may, every store file is whole (a directory of
// 211 bytes with its length word 209, a data file of its length word and that
// many bytes, within the buffer), the screen shows only the server's own
// texts, and every packet sent is well formed.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_report.h"
#include "core/kermit_server.h"
#include "core/server.h"
#include "core/server_screen.h"
#include "fakes/fake_files.h"
#include "fakes/fake_store_lock.h"
#include "fuzz_support.h"
#include "receive_file_harness.h"

namespace crate::fuzz {

inline constexpr int REQUEST_LIMIT = 64;  // requests served from one input

// Checks that only the server's own texts are shown.
class CheckingScreen final : public ServerScreen {
 public:
  void show_banner() override {}
  void show_status(std::string_view text) override {
    FUZZ_CHECK(text == "Awaiting Command" || text == "Sending Directory" || text == "Size of File" ||
               text == "Killing a File" || text == "Sending a File" || text == "Receiving a File");
  }
  void show_notice_line(std::string_view text) override {
    bool known = text == " " || text == EIGHTH_BIT_REFUSAL || text == TRANSFER_GIVEN_UP_REPORT;
    for (int code = 0; code <= BAD_COMMAND + 1; ++code) known = known || text == error_message(code);
    for (const std::string_view refusal : full_peer_refusals()) known = known || text == refusal;
    FUZZ_CHECK(known);
  }
  void ring_bell() override {}
  void show_activity(char letter) override { FUZZ_CHECK(letter >= 'A' && letter <= 'Z'); }
};

inline std::string directory_file(std::initializer_list<std::string_view> names) {
  std::string bytes{static_cast<char>(DIRECTORY_SIZE), '\0'};
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    std::string name(slot < static_cast<int>(names.size()) ? names.begin()[slot] : "");
    name.resize(NAME_SIZE, ' ');
    bytes += name + "\r\n";
  }
  return bytes;
}

inline std::string data_file(std::string_view data) {
  return std::string{static_cast<char>(data.size() & 0xFF), static_cast<char>(data.size() >> 8)} + std::string(data);
}

inline void put_store(fakes::FakeFiles& files) {
  files.put("DIRY0.DSK", directory_file({"HELLO.DO", "SUB.SD", "PROG.BA"}));
  files.put("FILE0A.DSK", data_file("Hello, Model 100\r\n"));
  files.put("FILE0C.DSK", data_file(std::string(300, 'p')));
  files.put("DIRYB.DSK", directory_file({"INNER.DO"}));
  files.put("FILEBA.DSK", data_file("inner"));
}

inline void set_fault(fakes::FakeFiles& files, int fault) {
  switch (fault) {
    case 1: files.fail_next_open = true; break;
    case 2: files.fail_next_create = true; break;
    case 3: files.fail_next_write = true; break;
    case 4: files.fail_next_close = true; break;
    case 5: files.fail_next_remove = true; break;
    case 6: files.short_next_write = 1; break;
    default: break;
  }
}

inline std::uint16_t length_word(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Every directory file and data file of the store is whole.
inline void check_store(const fakes::FakeFiles& files, std::uint16_t buffer_size) {
  for (const auto& [name, bytes] : files.files) {
    if (name.size() == 9 && name.starts_with("DIRY") && name.ends_with(".DSK")) {
      FUZZ_CHECK(bytes.size() == 2 + static_cast<std::size_t>(DIRECTORY_SIZE));
      FUZZ_CHECK(length_word(bytes) == DIRECTORY_SIZE);
    } else if (name.size() == 10 && name.starts_with("FILE") && name.ends_with(".DSK")) {
      FUZZ_CHECK(bytes.size() >= 2);
      FUZZ_CHECK(bytes.size() == 2 + static_cast<std::size_t>(length_word(bytes)));
      FUZZ_CHECK(length_word(bytes) <= buffer_size);
    }
  }
}

inline void check_records(const Server& server) {
  FUZZ_CHECK(server.buffer.count <= server.buffer.size());
  FUZZ_CHECK(server.buffer.position <= server.buffer.size());
  FUZZ_CHECK(server.request.file_name[NAME_SIZE] == '\0');
  FUZZ_CHECK(server.request.activity >= 'A' && server.request.activity <= 'Z');
  FUZZ_CHECK(server.store.current_slot >= 0 && server.store.current_slot <= NO_SLOT);
  FUZZ_CHECK(server.parameters.max_length <= MAX_PACKET_LENGTH && server.parameters.timeout >= MIN_TIMEOUT);
  FUZZ_CHECK(server.transfer_state.sequence >= 0 && server.transfer_state.sequence < 64);
  FUZZ_CHECK(server.link.block_check() == BLOCK_CHECK_1);  // between requests, always type 1
  FUZZ_CHECK(server.send_count >= 0 && server.send_count <= ENTRY_COUNT);
  FUZZ_CHECK(server.send_next >= 0 && server.send_next <= server.send_count);
}

// The records of framed mode as a full Kermit's requests: each generic or
// load request after C-Kermit's Init-Info asking for block_check, a generic
// one's data after its letter as one field behind tochar of its length.
inline std::vector<std::uint8_t> full_peer_line(InputReader& in, int block_check) {
  std::array<std::uint8_t, 17> info{'~', '&', ' ', '@', '-', '#', 'Y', '1', '~',
                                    '^', '>', 'J', ')', '0', '_', '_', '_'};
  info[CHKT_FIELD] = static_cast<std::uint8_t>('0' + block_check);
  std::vector<std::uint8_t> line;
  while (in.remaining() > 0) {
    const std::uint8_t type = in.byte();
    const std::uint8_t sequence = in.byte();
    std::span<const std::uint8_t> data = in.bytes(in.byte() % (MAX_SEND_DATA + 1));
    std::vector<std::uint8_t> field;
    if (type == 'G' && !data.empty()) {
      field.push_back(data[0]);
      field.push_back(tochar(static_cast<int>(data.size() - 1)));
      field.insert(field.end(), data.begin() + 1, data.end());
      data = std::span(field).first(std::min<std::size_t>(field.size(), MAX_SEND_DATA));
    }
    if (type == 'G' || type == 'R') append_frame(line, 'I', 0, info, BLOCK_CHECK_1);
    if (type == RAW_RECORD) {
      line.insert(line.end(), data.begin(), data.end());
    } else {
      append_frame(line, type, sequence, data, block_check);
    }
  }
  return line;
}

inline void run_serve_request(std::span<const std::uint8_t> input) {
  InputReader in(input);
  const std::uint8_t choice = in.byte();
  const Edition& edition = (choice & 1) != 0 ? V1_EDITION : V3_EDITION;
  const int block_check = (choice & 64) != 0 ? BLOCK_CHECK_3 : BLOCK_CHECK_1;
  const std::vector<std::uint8_t> line = (choice & 2) == 0
                                             ? std::vector<std::uint8_t>(in.rest().begin(), in.rest().end())
                                         : (choice & 128) != 0 ? full_peer_line(in, block_check)
                                                               : framed_line(in, block_check);

  fakes::FakeFiles files;
  if ((choice & 4) != 0) put_store(files);
  set_fault(files, (choice >> 3) & 7);
  FuzzPort port(line);
  CheckingScreen screen;
  fakes::FakeStoreLock lock;
  Server server(edition, files, lock, port, screen);
  port.check_frames_with(&server.parameters, &server.link);

  for (int request = 0; request < REQUEST_LIMIT && port.unread() > 0; ++request) {
    const std::size_t before = port.unread();
    server.serve_request();
    FUZZ_CHECK(files.open_handles() == 0);
    FUZZ_CHECK(!lock.held());
    check_records(server);
    check_store(files, edition.file_buffer_size);
    if (port.unread() == before) break;
  }
}

}  // namespace crate::fuzz
