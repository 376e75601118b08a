#include "core/server.h"

#include <algorithm>
#include <span>

#include "core/error_report.h"
#include "core/kermit_server.h"
#include "link/encoding.h"
#include "platform/files.h"
#include "platform/store_lock.h"

namespace crate {

namespace {

constexpr std::uint8_t SUBCOMMAND_DIRECTORY = 'D';
constexpr std::uint8_t SUBCOMMAND_KILL = 'E';
constexpr std::uint8_t SUBCOMMAND_SIZE = 'S';
constexpr std::uint8_t SUBCOMMAND_SELECT = 'T';

void send_empty_ack(Server& server, int sequence) { server.link.send_packet('Y', sequence, {}); }

// A generic request of the Model 100: its sub-command is the first data character.
RequestRecord serve_generic_request(Server& server, int sequence) {
  RequestRecord record;
  switch (server.packet_data[0]) {
    case SUBCOMMAND_DIRECTORY: {
      server.listing_requested = 1;
      server.store.set_listing_name();
      server.screen.show_status("Sending Directory");
      Transfer transfer = server.transfer();
      record.kind = RequestKind::DIR;
      record.name = std::string_view(server.request.directory_name.data(), NAME_SIZE);
      record.given_up = send_file(transfer) != TRANSFER_DONE;
      if (!record.given_up) server.forget_init_info();
      record.bytes = server.buffer.count;
      return record;
    }
    case SUBCOMMAND_KILL:
      server.screen.show_status("Killing a File");
      kill_file(server.handlers());
      send_empty_ack(server, sequence);
      record.kind = RequestKind::KILL;
      record.name = std::string_view(server.request.file_name.data(), NAME_SIZE);
      return record;
    case SUBCOMMAND_SIZE:
      server.screen.show_status("Size of File");
      send_file_size(server.handlers(), sequence);
      record.kind = RequestKind::SIZE;
      record.name = std::string_view(server.request.file_name.data(), NAME_SIZE);
      if (server.reported_error.empty())
        record.bytes = get_size_field(std::span(server.packet_data).first(SIZE_FIELD_LENGTH));
      return record;
    case SUBCOMMAND_SELECT:
      select_subdirectory(server.handlers());
      send_empty_ack(server, sequence);
      record.kind = RequestKind::SELECT;
      // The sub-directory now selected; after a failure, the name asked for.
      record.name = std::string_view(
          (server.reported_error.empty() ? server.request.directory_name : server.request.file_name).data(), NAME_SIZE);
      return record;
    default:
      report_error(server.error_report(), BAD_SUBCMD);
      record.type = 'G';
      record.subcommand = server.packet_data[0];
      return record;
  }
}

// An Init-Info: the other side's parameters are taken as from a Send-Init
// and answered with the server's, and what it asked for is kept for the
// transfer of the request that follows it.
void answer_init_info(Server& server, int sequence, int length) {
  const std::span<const std::uint8_t> init(server.packet_data.data(),
                                           static_cast<std::size_t>(std::clamp(length, 0, PACKET_DATA_SIZE)));
  apply_send_init(server.parameters, init, length);
  server.init_info_full = full_send_init(length);
  server.init_info_check = requested_block_check(init, length);
  server.init_info_type = 0;
  const int n = build_server_send_init(server.packet_data, server.init_info_full, server.init_info_check);
  server.link.send_packet('Y', sequence, {server.packet_data.data(), static_cast<std::size_t>(n)});
}

// True when the request is the one the Init-Info was kept for, or (for the
// first request after it) makes it so.
bool request_of_init_info(Server& server, std::uint8_t type, int length) {
  const auto n = static_cast<std::size_t>(std::clamp(length, 0, PACKET_DATA_SIZE));
  if (server.init_info_type == 0) {
    server.init_info_type = type;
    server.init_info_length = length;
    std::copy_n(server.packet_data.begin(), n, server.init_info_request.begin());
    return true;
  }
  return server.init_info_type == type && server.init_info_length == length &&
         std::equal(server.packet_data.begin(), server.packet_data.begin() + static_cast<std::ptrdiff_t>(n),
                    server.init_info_request.begin());
}

}  // namespace

Server::Server(const Edition& edition_, Files& files_, StoreLock& store_lock, SerialPort& port_, ServerScreen& screen_)
    : edition(edition_),
      files(files_),
      port(port_),
      screen(screen_),
      buffer(edition_.file_buffer_size),
      store(files_, store_lock, request),
      link(port_, parameters, this) {
  request.activity = 'A';
  store.return_to_main_directory();
}

Transfer Server::transfer() {
  return Transfer{link, parameters, buffer, request, packet_data, ack_data, transfer_state, *this};
}

ErrorReport Server::error_report() {
  return ErrorReport{screen, link, reported_error, transfer_state.full_peer ? transfer_state.sequence : 0};
}

HandlerContext Server::handlers() {
  return HandlerContext{files, store, buffer, request, packet_data, listing_requested, link, error_report()};
}

void Server::serve_request() {
  int length = 0;
  int sequence = 0;
  const std::uint8_t type = link.receive_packet(length, sequence, packet_data);
  show_notice(error_report(), " ");
  if (type == 0) {
    // The request a full Kermit owes after its Init-Info came damaged: it is
    // asked for again at once. The Model 100 sends no Init-Info and gets
    // silence, as ever.
    if (init_info_full && link.last_outcome() == PacketLink::Outcome::DAMAGED) link.send_packet('N', 0, {});
    return;
  }
  // A full Kermit repeats the break of the save just stored when its
  // acknowledgement was lost, with the save's check: acknowledged again so.
  if (type == 'B' && sequence == stored_break_sequence) {
    link.set_block_check(link.late_check());
    send_empty_ack(*this, sequence);
    link.set_block_check(BLOCK_CHECK_1);
    return;
  }
  // The other side of a transfer given up when its tries ran out goes on
  // with that transfer: each of its packets (but an error) is told, under
  // the transfer's check, that the transfer was given up, until it sends a
  // request again; not that it is a bad command.
  const bool a_request = type == 'S' || type == 'I' || type == 'G' || type == 'R';
  if (late_transfer && !a_request) {
    if (type != 'E') {
      link.set_block_check(link.late_check());
      ErrorReport report = error_report();
      if (transfer_state.full_peer) report.sequence = sequence;
      show_notice(report, late_report);
      link.set_block_check(BLOCK_CHECK_1);
    }
    return;
  }
  late_transfer = false;
  stored_break_sequence = NO_SEQUENCE;
  link.set_late_check(0);
  // The Model 100 repeats the end of file of a save that was stored when the
  // acknowledgement was lost: it is acknowledged again, not taken for a bad
  // command, which would tell the Model 100 that its file was not stored.
  if (type == 'Z' && sequence == stored_eof_sequence) {
    link.send_packet('Y', sequence, {});
    return;
  }
  stored_eof_sequence = NO_SEQUENCE;
  // A full Kermit's Init-Info and break belong to its transfers: they are
  // answered, not told as requests. The Model 100 sends neither.
  if (type == 'I') {
    answer_init_info(*this, sequence, length);
    return;
  }
  // What an Init-Info asked for holds for the one request after it, and for
  // that request sent again while its transfer has not been done (its
  // Send-Init was lost on the line); any other packet ends it.
  if (init_info_full && !request_of_init_info(*this, type, length)) forget_init_info();
  transfer_state.full_peer = init_info_full;
  transfer_state.block_check = init_info_check;
  transfer_state.screen_text = false;
  if (type == 'B') {
    forget_init_info();
    send_empty_ack(*this, sequence);
    return;
  }
  reported_error = {};
  help_requested = false;
  listing_pattern.clear();
  send_count = 0;
  send_next = 0;
  file_stored = false;
  transfer_state.exhausted = false;
  store.forget_cause();
  // Until a transfer numbers its packets, an error answers the request.
  transfer_state.sequence = sequence;
  if (request_observer != nullptr) request_observer->request_started();
  RequestRecord record = handle_request(type, length, sequence);
  // A send given up tells what the other side acknowledged, not the file's size.
  if (record.given_up && record.kind != RequestKind::SAVE && record.bytes >= 0) record.bytes = buffer.position;
  // A full Kermit that did not take the refusal sends its packet again:
  // it is told the refusal again, under its transfer's check.
  const bool refused = transfer_state.full_peer && !reported_error.empty() && (type == 'S' || type == 'R');
  if (transfer_state.exhausted || refused) {
    late_transfer = true;
    late_report = transfer_state.exhausted ? std::string(TRANSFER_GIVEN_UP_REPORT) : reported_error;
    link.set_late_check(transfer_state.block_check);
    // A full Kermit whose files were stored may still send its break, with
    // the number it was expected with.
    if (transfer_state.full_peer && type == 'S' && transfer_state.files_done > 0) {
      stored_break_sequence = transfer_state.sequence;
    }
  }
  if (!reported_error.empty()) {
    record.error = reported_error;
    record.cause = store.cause();  // the Model 100 sees only the error's text
    record.bytes = -1;
  }
  if (request_observer != nullptr) request_observer->request_ended(record);
  // The request is answered: the files it replaced may go now.
  files.release_replaced();
}

RequestRecord Server::handle_request(std::uint8_t type, int length, int sequence) {
  RequestRecord record;
  switch (type) {
    case 'G':
      if (take_full_peer_generic(*this, length)) return serve_remote_command(*this, sequence, length);
      return serve_generic_request(*this, sequence);
    case 'R': {
      if (init_info_full) return serve_full_peer_get(*this, length);
      take_name(request.file_name, packet_data, 0);
      screen.show_status("Sending a File");
      Transfer t = transfer();
      record.kind = RequestKind::LOAD;
      record.name = std::string_view(request.file_name.data(), NAME_SIZE);
      record.given_up = send_file(t) != TRANSFER_DONE;
      if (!record.given_up) forget_init_info();
      record.bytes = buffer.count;
      record.refused = transfer_state.full_peer && transfer_state.refused;
      return record;
    }
    case 'S': {
      screen.show_status("Receiving a File");
      Transfer t = transfer();
      // The file header names the file; a save given up before it names none.
      request.file_name = BLANK_NAME;
      record.kind = RequestKind::SAVE;
      record.name = std::string_view(request.file_name.data(), NAME_SIZE);
      const int result = receive_file(t, length);
      if (result == TRANSFER_DONE) {
        // A full peer's transfer ends with its break, not its end of file.
        if (!transfer_state.full_peer) stored_eof_sequence = previous_sequence(transfer_state.sequence);
        if (transfer_state.full_peer) {
          stored_break_sequence = previous_sequence(transfer_state.sequence);
          link.set_late_check(transfer_state.block_check);
        }
      }
      // A full peer's file that was stored counts even when its break never
      // came; one that it discarded was refused.
      if (file_stored) {
        record.bytes = buffer.count;
      } else if (result == TRANSFER_DONE && transfer_state.files_done > 0) {
        record.refused = true;
      } else if (result != TRANSFER_DONE) {
        record.given_up = true;
        // The size the header announced, refused before any data came.
        record.refused = transfer_state.refused_size >= 0;
        if (record.refused) record.bytes = transfer_state.refused_size;
      }
      return record;
    }
    default:
      report_error(error_report(), BAD_COMMAND);
      record.type = type;
      return record;
  }
}

void Server::forget_init_info() {
  init_info_full = false;
  init_info_check = BLOCK_CHECK_1;
  init_info_type = 0;
}

void Server::packet_read() {
  ++request.activity;
  if (request.activity < 'A' || request.activity > 'Z') request.activity = 'A';
  screen.show_activity(request.activity);
}

int Server::load_request_file() {
  buffer.position = 0;  // nothing of this file acknowledged yet
  if (help_requested || (listing_requested != 0 && transfer_state.screen_text)) return load_remote_text(*this);
  if (send_next < send_count) request.file_name = send_names[static_cast<std::size_t>(send_next++)];
  return crate::load_request_file(handlers());
}

int Server::save_received_file() {
  const int result = crate::save_received_file(handlers());
  file_stored = result == 0;
  return result;
}

void Server::refuse_transfer(std::string_view reason) { report_error_text(error_report(), reason); }

int Server::name_received_file(std::span<const std::uint8_t> name) { return name_plain_file(*this, name); }

int Server::check_header_name() { return check_full_peer_header_name(*this); }

void Server::next_file() {
  log_file(RequestKind::SAVE, !file_stored);
  file_stored = false;
}

int Server::load_next_file() {
  if (send_next >= send_count) return 0;
  log_file(RequestKind::LOAD, transfer_state.refused);
  return load_request_file() == 0 ? 1 : -1;
}

void Server::log_file(RequestKind kind, bool refused) {
  if (request_observer == nullptr) return;
  RequestRecord record;
  record.kind = kind;
  record.name = std::string_view(request.file_name.data(), NAME_SIZE);
  record.bytes = refused ? -1 : buffer.count;
  record.refused = refused;
  request_observer->request_ended(record);
  request_observer->request_started();
}

}  // namespace crate
