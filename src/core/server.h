// The one server of a program run: it owns every record of the system (the
// file buffer, the current request, the store with its directory, the link
// parameters, the transfer state, the packet buffers) and holds the platform
// pieces it was given. A test builds a fresh server in a few lines.
//
// serve_request reads at most one request packet from the Model 100 and
// handles it completely, a whole file transfer included, and tells the
// request observer (when there is one) what it was and how it ended.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/edition.h"
#include "core/error_report.h"
#include "core/handlers.h"
#include "core/request_log.h"
#include "core/server_screen.h"
#include "link/packet.h"
#include "link/parameters.h"
#include "link/transfer.h"
#include "platform/current_request.h"
#include "platform/file_buffer.h"
#include "store/store.h"

namespace crate {

class Files;
class SerialPort;
class StoreLock;

inline constexpr int NO_SEQUENCE = -1;

class Server final : public PacketObserver, public TransferHost {
 public:
  // store_lock: the lock of the store that `files` hold in the current directory.
  Server(const Edition& edition, Files& files, StoreLock& store_lock, SerialPort& port, ServerScreen& screen);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Reads one request packet and handles it.
  void serve_request();

  // Advances the activity letter 'A'..'Z' and shows it.
  void packet_read() override;

  // The store side of the two transfers (the request handlers).
  int load_request_file() override;
  int save_received_file() override;
  void refuse_transfer(std::string_view reason) override;
  int name_received_file(std::span<const std::uint8_t> name) override;
  int check_header_name() override;
  void next_file() override;
  int load_next_file() override;

  // The records of one transfer.
  Transfer transfer();
  // What an error report of this server reaches.
  ErrorReport error_report();
  // The records the request handlers work on.
  HandlerContext handlers();

  const Edition& edition;
  Files& files;
  SerialPort& port;
  ServerScreen& screen;

  FileBuffer buffer;
  CurrentRequest request;
  Store store;
  LinkParameters parameters;
  TransferState transfer_state;
  PacketBuffer packet_data{};  // the request's data (then the data of each packet)
  PacketBuffer ack_data{};     // the data of the answers
  std::int16_t listing_requested = 0;
  // The sequence number of the end-of-file packet of the save just stored,
  // while no other request has come since; NO_SEQUENCE otherwise.
  int stored_eof_sequence = NO_SEQUENCE;
  // The text of the error report of the request being served; empty: none.
  std::string reported_error;
  RequestObserver* request_observer = nullptr;  // may stay null
  // What the last Init-Info asked for (a full Kermit, its block check), for
  // the one request that follows it, and for that request sent again while
  // its transfer has not been done (its Send-Init was lost on the line);
  // cleared by then and by any other packet (forget_init_info).
  bool init_info_full = false;
  int init_info_check = BLOCK_CHECK_1;
  void forget_init_info();
  // The request that the Init-Info holds for: its type (0: none yet), data
  // length and data.
  std::uint8_t init_info_type = 0;
  int init_info_length = 0;
  PacketBuffer init_info_request{};
  // A full Kermit's GET of several names or of patterns: the stored names to
  // send, in slot order, and the next one to load (send_count 0: no list,
  // the request names one file).
  std::array<StoreName, ENTRY_COUNT> send_names{};
  int send_count = 0;
  int send_next = 0;
  // What a full Kermit's REMOTE command has send_file send: its help text,
  // or a listing of the entries that match listing_pattern (empty: all).
  bool help_requested = false;
  std::string listing_pattern;
  // The file now being received was stored.
  bool file_stored = false;
  // The number of the break that ended a full Kermit's save, while no other
  // packet has come since (the link reads a break with that save's check);
  // NO_SEQUENCE otherwise.
  int stored_break_sequence = NO_SEQUENCE;
  // A transfer was given up when its tries ran out, or a full Kermit's
  // transfer was refused, and no request has come since: the other side's
  // packets of it are answered late_report (the link reads them with that
  // transfer's check), TRANSFER_GIVEN_UP_REPORT or the refusal again.
  bool late_transfer = false;
  std::string late_report;
  PacketLink link;

 private:
  // Handles a request that has come in; what it was and how it ended.
  RequestRecord handle_request(std::uint8_t type, int length, int sequence);
  // A file of a transfer of several is done: its line goes to the request
  // log now, and the next file's time starts.
  void log_file(RequestKind kind, bool refused);
};

}  // namespace crate
