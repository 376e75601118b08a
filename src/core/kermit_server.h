// What the server answers a full Kermit (C-Kermit, G-Kermit, m100 with its
// 16-bit check) beyond the Model 100's own requests: its REMOTE commands, a
// GET of several names or of patterns, and the stored name of a file that it
// sends under a plain name.
//
// The Model 100 sends none of these. A generic request is a full Kermit's
// when it follows that Kermit's Init-Info, or when its fields carry Kermit's
// length prefixes (tochar of each field's length), which no Model 100 name
// begins with; its data is then decoded as the agreed prefixes say. A load
// request is a full Kermit's when it follows the Init-Info. Everything else
// is served exactly as for the Model 100.
//
// The REMOTE commands: DIRECTORY [pattern] (the entries and their sizes, and
// the free entries, as text for the peer's screen), DELETE name (kill), CD
// [NAME.SD] (select; no name: the main directory), SPACE (free entries and
// disk bytes), TYPE name (a document's text for the screen), HELP, and
// FINISH and BYE (answered; the server goes on serving). Any other gets
// "PC: Bad Subcmd".
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/request_log.h"

namespace crate {

class Server;

inline constexpr int MAX_GENERIC_FIELDS = 4;

// The fields of a generic command after its letter, as views into its data.
struct GenericFields {
  int count = 0;
  std::array<std::string_view, MAX_GENERIC_FIELDS> fields{};

  std::string_view field(int i) const { return i < count ? fields[static_cast<std::size_t>(i)] : std::string_view(); }
};

// Splits `data` (what follows the command's letter) into fields: each
// tochar of its length, then that many characters. False when a length is
// below 0 or runs past the end of the data, or when there are more than
// MAX_GENERIC_FIELDS fields.
bool parse_generic_fields(std::span<const std::uint8_t> data, GenericFields& fields);

// What a full Kermit's request is refused with, besides the numbered reports.
inline constexpr std::string_view NO_FILE_NAME = "PC: No file name";
inline constexpr std::string_view NAME_TOO_LONG = "PC: Name over 9 characters";
inline constexpr std::string_view NAME_MISSING = "PC: Name missing";
inline constexpr std::string_view NO_SUBDIRECTORY = "PC: Not a sub-directory (NAME.SD)";
// A name with a character that is not printable, or one of the store's own files.
inline constexpr std::string_view BAD_NAME = "PC: Name not for the store";

// Every text a full Kermit's request or transfer may be refused with (the
// ones above and the transfer's), for a check of the notice line.
std::span<const std::string_view> full_peer_refusals();

// True when the generic request in packet_data, of `length` characters, is
// a full Kermit's; its data is then decoded in place and length set to the
// decoded length.
bool take_full_peer_generic(Server& server, int& length);

// Serves a full Kermit's generic request (decoded in packet_data).
RequestRecord serve_remote_command(Server& server, int sequence, int length);

// Serves a full Kermit's load request: one name, several names separated by
// blanks, or patterns with '*' and '?': every loadable file of the selected
// directory that one of them matches goes out in one transfer. "PC: File
// Not Found Error" only when nothing matches.
RequestRecord serve_full_peer_get(Server& server, int length);

// The FileBuffer for the text of a REMOTE command: its help, or the listing
// of the selected directory. 0, or -1 after an error report.
[[nodiscard]] int load_remote_text(Server& server);

// The stored name and type of a file that a full Kermit sends under a plain
// name, made as the File Transfer Utility makes one from a DOS name: 0, or
// -1 after refusing the name with an 'E' packet that says why.
[[nodiscard]] int name_plain_file(Server& server, std::span<const std::uint8_t> name);

// The name of a full Kermit's file header in the Model 100's form, in the
// CurrentRequest: put in upper case, as the Model 100 sends names, and
// refused when the store's tools could not reach it (a '/', a byte that is
// not printable, no loadable type, a sub-directory's ".S"). 0, or -1 after
// refusing it with an 'E' packet.
[[nodiscard]] int check_full_peer_header_name(Server& server);

}  // namespace crate
