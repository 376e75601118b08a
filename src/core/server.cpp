#include "core/server.h"

#include <algorithm>
#include <span>

#include "core/error_report.h"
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

// A generic request: its sub-command is the first data character.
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
  const int n = build_server_send_init(server.packet_data, server.init_info_full, server.init_info_check);
  server.link.send_packet('Y', sequence, {server.packet_data.data(), static_cast<std::size_t>(n)});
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

ErrorReport Server::error_report() { return ErrorReport{screen, link, reported_error}; }

HandlerContext Server::handlers() {
  return HandlerContext{files, store, buffer, request, packet_data, listing_requested, link, error_report()};
}

void Server::serve_request() {
  int length = 0;
  int sequence = 0;
  const std::uint8_t type = link.receive_packet(length, sequence, packet_data);
  show_notice(error_report(), " ");
  if (type == 0) return;
  // A full Kermit repeats the break of the save just stored when its
  // acknowledgement was lost, with the save's check: acknowledged again so.
  if (type == 'B' && sequence == stored_break_sequence) {
    link.set_block_check(link.break_check());
    send_empty_ack(*this, sequence);
    link.set_block_check(BLOCK_CHECK_1);
    return;
  }
  stored_break_sequence = NO_SEQUENCE;
  link.set_break_check(0);
  // The Model 100 repeats the end of file of a save that was stored when the
  // acknowledgement was lost: it is acknowledged again, not taken for a bad
  // command, which would tell the Model 100 that its file was not stored.
  if (type == 'Z' && sequence == stored_eof_sequence) {
    link.send_packet('Y', sequence, {});
    return;
  }
  stored_eof_sequence = NO_SEQUENCE;
  // What an Init-Info asked for holds for the load or listing after it, and
  // for that request sent again while its transfer has not been done (its
  // Send-Init was lost on the line); any other request ends it.
  transfer_state.full_peer = init_info_full;
  transfer_state.block_check = init_info_check;
  const bool sends_a_file = type == 'R' || (type == 'G' && length > 0 && packet_data[0] == 'D');
  if (!sends_a_file) forget_init_info();
  // A full Kermit's Init-Info and break belong to its transfers: they are
  // answered, not told as requests. The Model 100 sends neither.
  if (type == 'I') {
    answer_init_info(*this, sequence, length);
    return;
  }
  if (type == 'B') {
    send_empty_ack(*this, sequence);
    return;
  }
  reported_error = {};
  store.lock.forget_failure();
  if (request_observer != nullptr) request_observer->request_started();
  RequestRecord record = handle_request(type, length, sequence);
  if (!reported_error.empty() && !record.refused) {
    record.error = reported_error;
    record.cause = store.lock.failure();  // the Model 100 sees only a Directory Read Error
    record.bytes = -1;
  }
  if (request_observer != nullptr) request_observer->request_ended(record);
  // The request is answered: the files it replaced may go now.
  files.release_replaced();
}

RequestRecord Server::handle_request(std::uint8_t type, int length, int sequence) {
  RequestRecord record;
  switch (type) {
    case 'G': return serve_generic_request(*this, sequence);
    case 'R': {
      take_name(request.file_name, packet_data, 0);
      screen.show_status("Sending a File");
      Transfer t = transfer();
      record.kind = RequestKind::LOAD;
      record.name = std::string_view(request.file_name.data(), NAME_SIZE);
      record.given_up = send_file(t) != TRANSFER_DONE;
      if (!record.given_up) forget_init_info();
      record.bytes = buffer.count;
      return record;
    }
    case 'S': {
      screen.show_status("Receiving a File");
      Transfer t = transfer();
      // The file header names the file; a save given up before it names none.
      request.file_name = BLANK_NAME;
      record.kind = RequestKind::SAVE;
      record.name = std::string_view(request.file_name.data(), NAME_SIZE);
      if (receive_file(t, length) == TRANSFER_DONE) {
        // A full peer's transfer ends with its break, not its end of file.
        if (!transfer_state.full_peer) stored_eof_sequence = previous_sequence(transfer_state.sequence);
        if (transfer_state.full_peer) {
          stored_break_sequence = previous_sequence(transfer_state.sequence);
          link.set_break_check(transfer_state.block_check);
        }
        record.bytes = buffer.count;
      } else {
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
}

void Server::packet_read() {
  ++request.activity;
  if (request.activity < 'A' || request.activity > 'Z') request.activity = 'A';
  screen.show_activity(request.activity);
}

int Server::load_request_file() { return crate::load_request_file(handlers()); }

int Server::save_received_file() { return crate::save_received_file(handlers()); }

void Server::refuse_transfer(std::string_view reason) { report_error_text(error_report(), reason); }

}  // namespace crate
