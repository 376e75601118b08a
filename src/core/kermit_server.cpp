/*
 * Answers the requests of a full Kermit by turning them into the store operations that also serve
 * the Model 100. take_full_peer_generic recognises such a generic command and leaves it decoded in
 * packet_data; serve_remote_command then splits it into fields and picks the command. Delete and
 * change-directory rewrite packet_data as a Model 100 request and call the shared handlers, while
 * listings, documents and help go out through send_file. Failures are reported through the
 * server's error report, and a 'Y' with text follows only if reported_error is still empty. Each
 * served command gives back a RequestRecord of what was done.
 */
#include "core/kermit_server.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/error_report.h"
#include "core/handlers.h"
#include "core/server.h"
#include "link/encoding.h"
#include "link/transfer.h"
#include "platform/files.h"
#include "store/stored_names.h"

namespace crate {

namespace {

// The generic commands of a full Kermit (Kermit's letters).
constexpr std::uint8_t REMOTE_DIRECTORY = 'D';
constexpr std::uint8_t REMOTE_DELETE = 'E';
constexpr std::uint8_t REMOTE_CD = 'C';
constexpr std::uint8_t REMOTE_SPACE = 'U';
constexpr std::uint8_t REMOTE_TYPE = 'T';
constexpr std::uint8_t REMOTE_HELP = 'H';
constexpr std::uint8_t FINISH = 'F';
constexpr std::uint8_t BYE = 'L';

// The Model 100's sub-commands that the dispatcher's handlers take from
// packet_data, the name right after the letter.
constexpr std::uint8_t KILL_LETTER = 'E';
// The same letter means something else on the two sides: 'T' selects a sub-directory here but is
// REMOTE TYPE above, so a full Kermit's command cannot be passed on as it came.
constexpr std::uint8_t SELECT_LETTER = 'T';


// The columns of a listing line: the name blank-padded to nine, two blanks,
// the size right-aligned in five.
constexpr std::size_t LISTING_SIZE_COLUMNS = 5;
constexpr std::string_view SUBDIRECTORY_SIZE = "<dir>";
constexpr std::string_view LINE_END = "\r\n";
constexpr std::string_view HELP_NAME = "HELP.DO";

constexpr std::string_view HELP_TEXT =
    "CRATE, the disk drive of a TRS-80 Model 100, serves the selected directory:\r\n"
    "  SEND, MSEND            save files (a plain name, or the Model 100's header)\r\n"
    "  GET, MGET              load files; names may hold * and ?\r\n"
    "  REMOTE DIRECTORY [pat] the files and their sizes, and the free entries\r\n"
    "  REMOTE DELETE name     kill a file; NAME.SD kills a sub-directory and its files\r\n"
    "  REMOTE CD [NAME.SD]    select (or make) a sub-directory; no name: the main one\r\n"
    "  REMOTE SPACE           free directory entries and disk bytes\r\n"
    "  REMOTE TYPE name       show a document (.DO)\r\n"
    "  REMOTE HELP            this text\r\n"
    "  FINISH, BYE            answered; the server goes on serving\r\n";

constexpr std::array<std::string_view, 8> REFUSALS{
    NO_FILE_NAME, NAME_TOO_LONG,  NAME_MISSING,   NO_SUBDIRECTORY,
    BAD_NAME,     FILE_TOO_LARGE, BAD_ATTRIBUTES, SIZE_NOT_AS_ANNOUNCED,
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Gives -1 so that a caller can report and fail in one return statement.
int refuse(Server& server, std::string_view text) {
  report_error_text(server.error_report(), text);
  return -1;
}

// A 'Y' with a short text for the peer's screen, prefixed as data.
void acknowledge_with_text(Server& server, int sequence, std::string_view text) {
  PacketBuffer out{};
  const int n = encode_field(bytes_of(text), out, server.parameters);
  server.link.send_packet('Y', sequence, std::span(out.data(), static_cast<std::size_t>(n)));
}

// Puts a Model 100 request's data in packet_data for the handlers: the
// sub-command letter, the name, a NUL.
void put_request(Server& server, std::uint8_t letter, std::string_view name) {
  // Clearing first removes the rest of the previous request and supplies the NUL after the name.
  // The name must therefore not be a view into packet_data; the callers pass a string of their
  // own.
  server.packet_data.fill(0);
  server.packet_data[0] = letter;
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), NAME_SIZE), server.packet_data.begin() + 1);
}

// A stored name from a field: in upper case; nullopt after refusing one that
// the store cannot hold.
std::optional<std::string> field_name(Server& server, std::string_view field) {
  // The checks run on the converted name, and the first that fails decides the text: missing, then
  // too long, then not allowed in the store.
  const std::string name = model100_name(field);
  const std::string_view problem = name.empty()                                   ? NAME_MISSING
                                   : name.size() > NAME_SIZE                      ? NAME_TOO_LONG
                                   : stored_name_problem(NameUse::EXISTING, name) ? BAD_NAME
                                                                                  : std::string_view();
  if (problem.empty()) return name;
  refuse(server, problem);
  return std::nullopt;
}

// Appends text to the FileBuffer at `used`, as much as fits.
std::size_t append(FileBuffer& buffer, std::size_t used, std::string_view text) {
  const std::size_t room = buffer.data.size();
  // The inner min keeps the subtraction from wrapping when used is past the end. With room 100 and
  // used 95, a text of 10 bytes gives n = 5 and a new used of 100; further texts then add nothing.
  const std::size_t n = std::min(text.size(), room - std::min(used, room));
  std::copy_n(text.begin(), n, buffer.data.begin() + static_cast<std::ptrdiff_t>(used));
  return used + n;
}

// Pads "412" to "  412" for a width of 5; a text already that wide or wider is returned whole, not
// cut.
std::string right_aligned(std::string text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The listing of the selected directory as text: a line for each entry
// that the pattern matches (its name, its size or "<dir>" for a
// sub-directory of the main one), a blank line and the free entries.
int load_text_listing(Server& server) {
  Store& store = server.store;
  server.request.file_type = 'D';
  if (store.read_directory() != 0) {
    report_error(server.error_report(), OPEN_FILE_ERROR);
    return -1;
  }
  // Sub-directories have their entries in the main directory alone, so a name of that form inside
  // a sub-directory is listed with a size like other files.
  const bool main = store.directory_letter() == MAIN_DIRECTORY_LETTER;
  std::size_t used = 0;
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    if (store.directory.is_blank(slot)) continue;
    const std::string_view name = entry_name(store.directory.entries[static_cast<std::size_t>(slot)]);
    if (!server.listing_pattern.empty() && !name_matches(server.listing_pattern, name)) continue;
    std::string size(SUBDIRECTORY_SIZE);
    if (!main || !names_subdirectory(padded_name(name))) {
      // read_data_length is not told which file to read: the current slot and its letter must be
      // set first. A length that cannot be read shows as "?" and the listing goes on.
      store.current_slot = static_cast<std::int16_t>(slot);
      store.set_slot_letter();
      std::uint16_t length = 0;
      size = store.read_data_length(length) == LoadOutcome::LOADED ? std::to_string(length) : "?";
    }
    // A line is 9 + 2 + 5 = 16 characters before its line end; a name of eight characters gets one
    // blank of padding and then the two separating blanks.
    std::string line(name);
    line.resize(NAME_SIZE, ' ');
    used = append(server.buffer, used, line + "  " + right_aligned(size, LISTING_SIZE_COLUMNS) + std::string(LINE_END));
  }
  used = append(server.buffer, used, LINE_END);
  const int free = store.unused_entries();  // a blank entry that files still hold is not free
  used = append(server.buffer, used,
                std::to_string(free) + " of " + std::to_string(ENTRY_COUNT) + " entries free" + std::string(LINE_END));
  server.buffer.count = static_cast<std::uint16_t>(used);
  return 0;
}

// The record keeps the packet type and the letter as received, or 0 for an empty request, so that
// the refused command can still be told.
RequestRecord bad_subcommand(Server& server, std::uint8_t letter) {
  report_error(server.error_report(), BAD_SUBCMD);
  RequestRecord record;
  record.type = 'G';
  record.subcommand = letter;
  return record;
}

// The text of a REMOTE command through send_file, to the peer's screen.
RequestRecord send_screen_text(Server& server, RequestKind kind) {
  RequestRecord record;
  record.kind = kind;
  // Set before the transfer starts, as it marks what is sent as text for the screen and not a file
  // to store.
  server.transfer_state.screen_text = true;
  Transfer transfer = server.transfer();
  record.given_up = send_file(transfer) != TRANSFER_DONE;
  // The peer's init information is dropped after a completed transfer; one that was given up
  // leaves it in place.
  if (!record.given_up) server.forget_init_info();
  // Filled in after the transfer, since load_remote_text sets the count, and for the help text the
  // file name too.
  record.name = std::string_view(server.request.file_name.data(), NAME_SIZE);
  record.bytes = server.buffer.count;
  return record;
}

RequestRecord remote_directory(Server& server, std::string_view pattern) {
  server.listing_requested = 1;
  // Converted like a stored name, so that the pattern compares with the entries in the same form.
  // An empty pattern makes load_text_listing show each entry in use.
  server.listing_pattern = model100_name(pattern);
  server.store.set_listing_name();
  server.screen.show_status("Sending Directory");
  RequestRecord record = send_screen_text(server, RequestKind::DIR);
  // Replaces the listing's own file name: the record tells which directory was listed.
  record.name = std::string_view(server.request.directory_name.data(), NAME_SIZE);
  return record;
}

RequestRecord remote_delete(Server& server, int sequence, std::string_view field) {
  RequestRecord record;
  record.kind = RequestKind::KILL;
  const std::optional<std::string> name = field_name(server, field);
  // field_name has already reported the error, so the record goes back with its kind but without a
  // name.
  if (!name) return record;
  put_request(server, KILL_LETTER, *name);
  server.screen.show_status("Killing a File");
  kill_file(server.handlers());
  record.name = std::string_view(server.request.file_name.data(), NAME_SIZE);
  // kill_file returns nothing, so reported_error tells whether it worked. After a failure the peer
  // has had its 'E' packet, and a 'Y' as well would be a second answer.
  if (server.reported_error.empty()) acknowledge_with_text(server, sequence, *name + " deleted");
  return record;
}

// Tested before field_name, which refuses a missing name. The match is exact and on the field as
// received.
bool names_main_directory(std::string_view field) {
  return field.empty() || field == " " || field == "/" || field == ".." || field == "\\";
}

RequestRecord remote_cd(Server& server, int sequence, std::string_view field) {
  RequestRecord record;
  record.kind = RequestKind::SELECT;
  if (names_main_directory(field)) {
    server.store.return_to_main_directory();
    acknowledge_with_text(server, sequence, "the main directory");
    return record;
  }
  const std::optional<std::string> name = field_name(server, field);
  if (!name) return record;
  // A name that the store can hold is not necessarily a sub-directory's. It is refused before the
  // select, because select_subdirectory makes an entry for a name it does not find.
  if (stored_name_problem(NameUse::SUBDIRECTORY, *name)) {
    refuse(server, NO_SUBDIRECTORY);
    return record;
  }
  put_request(server, SELECT_LETTER, *name);
  select_subdirectory(server.handlers());
  // Read after the select, which blanks directory_name when it fails.
  record.name = std::string_view(server.request.directory_name.data(), NAME_SIZE);
  if (server.reported_error.empty()) acknowledge_with_text(server, sequence, *name);
  return record;
}

RequestRecord remote_space(Server& server, int sequence) {
  RequestRecord record;
  record.kind = RequestKind::SPACE;
  if (server.store.read_directory() != 0) {
    report_error(server.error_report(), DIRECTORY_READ_ERROR);
    return record;
  }
  const int free = server.store.unused_entries();
  std::string text = std::to_string(free) + " of " + std::to_string(ENTRY_COUNT) + " entries free";
  const std::int64_t bytes = server.files.free_bytes();
  // A negative count means that the free space is not known; the answer then gives the entries
  // alone.
  if (bytes >= 0) text += ", " + std::to_string(bytes) + " bytes free on the disk";
  acknowledge_with_text(server, sequence, text);
  // For this kind of request the field holds the number of free entries, not bytes.
  record.bytes = free;
  return record;
}

RequestRecord remote_type(Server& server, std::string_view field) {
  RequestRecord record;
  record.kind = RequestKind::TYPE;
  const std::optional<std::string> name = field_name(server, field);
  if (!name) return record;
  server.request.file_name = padded_name(*name);
  record.name = std::string_view(server.request.file_name.data(), NAME_SIZE);
  // The letter after the first dot is the file's type. In "NOTES.DO" the dot is at 5 and the
  // letter at 6 is 'D'; "NOTES" has no dot and "NOTES." nothing after it, so both are a
  // BAD_FILE_TYPE.
  const std::size_t dot = name->find('.');
  // Only a document is text to show.
  if (dot == std::string::npos || dot + 1 >= name->size() || (*name)[dot + 1] != 'D') {
    report_error(server.error_report(), BAD_FILE_TYPE);
    return record;
  }
  server.screen.show_status("Sending a File");
  return send_screen_text(server, RequestKind::TYPE);
}

// An empty 'Y' is the whole effect of FINISH and BYE: nothing here stops the server.
RequestRecord answered(Server& server, int sequence, RequestKind kind) {
  server.link.send_packet('Y', sequence, {});
  RequestRecord record;
  record.kind = kind;
  return record;
}

// The blank-separated words of a full Kermit's load request.
std::vector<std::string> words_of(std::span<const std::uint8_t> data) {
  // Runs of blanks, and blanks at either end, give no empty words: " A.DO  B.DO " gives two. The
  // last word has no blank to end it, so it is added after the loop.
  std::vector<std::string> words;
  std::string word;
  for (const std::uint8_t c : data) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(model100_name(word));
      word.clear();
    } else {
      word += static_cast<char>(c);
    }
  }
  if (!word.empty()) words.push_back(model100_name(word));
  return words;
}

bool loadable(std::string_view name) { return !stored_name_problem(NameUse::LOADABLE, name); }

// The loadable names of the selected directory that one of the words
// matches, in slot order, into the server's send list. 0, or -1 after an
// error report.
int list_matches(Server& server, const std::vector<std::string>& words) {
  Store& store = server.store;
  if (store.read_directory() != 0) {
    report_error(server.error_report(), DIRECTORY_READ_ERROR);
    return -1;
  }
  // Starts a new list; the names of an earlier request must not be sent with this one.
  server.send_count = 0;
  server.send_next = 0;
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    if (store.directory.is_blank(slot)) continue;
    const std::string_view name = entry_name(store.directory.entries[static_cast<std::size_t>(slot)]);
    // The words are tried for each slot, not the slots for each word, so a file that several words
    // match is listed once and the list cannot outgrow ENTRY_COUNT.
    const bool wanted =
        std::any_of(words.begin(), words.end(), [&](const std::string& word) { return name_matches(word, name); });
    if (wanted && loadable(name)) server.send_names[static_cast<std::size_t>(server.send_count++)] = padded_name(name);
  }
  // Also reached when names matched but none of them was loadable.
  if (server.send_count > 0) return 0;
  report_error(server.error_report(), FILE_NOT_FOUND_ERROR);
  return -1;
}

}  // namespace

// Each field is a length character, worth its code less 32, followed by that many bytes. In
// "$A.DO" the '$' (36) gives 4, the field is "A.DO" and i moves from 0 to 5, the end. "%A.DO"
// would need 5 bytes after the '%' and fails. A blank is an empty field, and empty data is a valid
// list of none. The fields are views into data, so they hold only as long as it is unchanged.
bool parse_generic_fields(std::span<const std::uint8_t> data, GenericFields& fields) {
  fields = GenericFields{};
  for (std::size_t i = 0; i < data.size();) {
    const int length = unchar(data[i]);
    // Refuses a length character below the blank, a field that runs past the data, and one field
    // more than the array holds. Fields parsed before the failure stay in the result, so it is of
    // use only after true.
    if (length < 0 || i + 1 + static_cast<std::size_t>(length) > data.size() || fields.count == MAX_GENERIC_FIELDS) {
      return false;
    }
    fields.fields[static_cast<std::size_t>(fields.count++)] =
        std::string_view(reinterpret_cast<const char*>(data.data()) + i + 1, static_cast<std::size_t>(length));
    i += 1 + static_cast<std::size_t>(length);
  }
  return true;
}

std::span<const std::string_view> full_peer_refusals() { return REFUSALS; }

bool take_full_peer_generic(Server& server, int& length) {
  // Decoding works on a copy, so that a request found to be the Model 100's stays in packet_data
  // exactly as received, with length unchanged.
  PacketBuffer decoded = server.packet_data;
  const int n = decode_field(decoded, length, received_binary_quote(server.parameters));
  GenericFields fields;
  // Without a full Kermit's init information, the form of the data decides. "E$A.DO" splits into
  // the letter and one field, so it is prefixed. In a Model 100's "EA.DO" the 'A' (65) would
  // announce 33 bytes where 3 follow, so the parse fails and the request is left to the other
  // path.
  const bool prefixed = n > 1 &&
                        parse_generic_fields(std::span(decoded).subspan(1, static_cast<std::size_t>(n - 1)), fields) &&
                        !fields.field(0).empty();
  if (!server.init_info_full && !prefixed) return false;
  server.packet_data = decoded;
  length = n;
  return true;
}

RequestRecord serve_remote_command(Server& server, int sequence, int length) {
  const std::uint8_t letter = length > 0 ? server.packet_data[0] : 0;
  GenericFields fields;
  // An empty request has no letter to skip; the max keeps the size at 0 instead of a wrapped -1.
  const std::span<const std::uint8_t> data(server.packet_data.data() + 1,
                                           static_cast<std::size_t>(std::max(length - 1, 0)));
  if (!parse_generic_fields(data, fields)) return bad_subcommand(server, letter);
  // The views point into packet_data, which the handlers' requests take over.
  const std::string first(fields.field(0));
  // A command with more fields than it takes breaks out of the switch and is refused like an
  // unknown letter.
  const auto at_most = [&](int count) { return fields.count <= count; };
  switch (letter) {
    case REMOTE_DIRECTORY:
      if (!at_most(1)) break;
      return remote_directory(server, first);
    case REMOTE_DELETE:
      if (!at_most(1)) break;
      return remote_delete(server, sequence, first);
    case REMOTE_CD:  // the directory, and a password that is not asked for
      if (!at_most(2)) break;
      return remote_cd(server, sequence, first);
    case REMOTE_SPACE:  // an area, which is always the store
      if (!at_most(1)) break;
      return remote_space(server, sequence);
    case REMOTE_TYPE:
      if (!at_most(1)) break;
      return remote_type(server, first);
    case REMOTE_HELP:  // a topic: there is one text
      if (!at_most(1)) break;
      // Makes load_remote_text choose the help text instead of the listing.
      server.help_requested = true;
      return send_screen_text(server, RequestKind::HELP);
    case FINISH:
      if (!at_most(0)) break;
      return answered(server, sequence, RequestKind::FINISH);
    case BYE:
      if (!at_most(0)) break;
      return answered(server, sequence, RequestKind::BYE);
    default: break;
  }
  return bad_subcommand(server, letter);
}

RequestRecord serve_full_peer_get(Server& server, int length) {
  RequestRecord record;
  record.kind = RequestKind::LOAD;
  // Decoded in place: from here on, length counts plain bytes, not those of the packet.
  length = decode_field(server.packet_data, length, received_binary_quote(server.parameters));
  const std::vector<std::string> words =
      words_of(std::span(server.packet_data.data(), static_cast<std::size_t>(length)));
  // Clears the list of an earlier request, so that a single name is sent alone; list_matches fills
  // it again for several words or a wildcard.
  server.send_count = 0;
  if (words.size() == 1 && !has_wildcard(words[0])) {
    // One name is loaded as the Model 100's is, with its errors.
    if (words[0].size() > NAME_SIZE) {
      refuse(server, NAME_TOO_LONG);
      return record;
    }
    // The name is not looked up here: whether the file exists is found out when it is loaded.
    server.request.file_name = padded_name(words[0]);
  } else if (words.empty()) {
    refuse(server, NAME_MISSING);
    return record;
  } else if (list_matches(server, words) != 0) {
    return record;
  }
  server.screen.show_status("Sending a File");
  Transfer transfer = server.transfer();
  record.given_up = send_file(transfer) != TRANSFER_DONE;
  if (!record.given_up) server.forget_init_info();
  record.name = std::string_view(server.request.file_name.data(), NAME_SIZE);
  record.bytes = server.buffer.count;
  // A refusal counts only when the transfer also had a full Kermit as its peer.
  record.refused = server.transfer_state.refused && server.transfer_state.full_peer;
  return record;
}

// Help needs no directory, so it works even when the store cannot be read; a listing can fail with
// an error report.
int load_remote_text(Server& server) {
  if (!server.help_requested) return load_text_listing(server);
  server.request.file_type = 'D';
  server.request.file_name = padded_name(HELP_NAME);
  const std::size_t n = append(server.buffer, 0, HELP_TEXT);
  server.buffer.count = static_cast<std::uint16_t>(n);
  return 0;
}

int check_full_peer_header_name(Server& server) {
  const std::string_view name(server.request.file_name.data(), NAME_SIZE);
  // The converted name replaces the received one before the check, so what is tested is the name
  // the file would be stored under.
  server.request.file_name = padded_name(model100_name(name));
  if (received_name_problem(server.request.file_name)) return refuse(server, BAD_NAME);
  return 0;
}

int name_plain_file(Server& server, std::span<const std::uint8_t> name) {
  server.request.file_name = BLANK_NAME;  // a refused name names nothing
  const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
  const std::string stored = default_stored_name(text);
  // A name that starts with the dot has a type but no name part, so it counts as no name.
  if (stored.empty() || stored.front() == '.') return refuse(server, NO_FILE_NAME);
  // The length is tested before the store's rules, so that a long name is refused with the text
  // that says so.
  if (stored.size() > NAME_SIZE) return refuse(server, NAME_TOO_LONG);
  if (stored_name_problem(NameUse::LOADABLE, stored)) return refuse(server, BAD_NAME);
  server.request.file_name = padded_name(stored);
  // The type is the letter after the dot, 'D' for "NOTES.DO". This needs a name with a dot and a
  // letter behind it, so it must stay after the checks.
  server.request.file_type = stored[stored.find('.') + 1];
  return 0;
}

}  // namespace crate
