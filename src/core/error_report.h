// The numbered error reports of the server. An error report rings the PC's
// bell, shows its "PC: " message on the notice line and sends the same text
// to the Model 100 as an error packet (type 'E', sequence number 0), once,
// without waiting for an answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crate {

class PacketLink;
class ServerScreen;

enum ErrorCode : std::int16_t {
  DIRECTORY_READ_ERROR = 1,
  DIRECTORY_WRITE_ERROR = 2,
  DELETE_FILE_ERROR = 3,
  DIRECTORY_FULL_ERROR = 4,
  OPEN_FILE_ERROR = 5,
  FILE_NOT_FOUND_ERROR = 6,
  FILE_READ_ERROR = 7,
  FILE_WRITE_ERROR = 8,
  BAD_FILE_TYPE = 9,
  BAD_SUBCMD = 10,
  BAD_COMMAND = 11,
};

// What an error report reaches: the notice line and bell, the link for the
// 'E' packet, and the text kept as the request's error report.
struct ErrorReport {
  ServerScreen& screen;
  PacketLink& link;
  std::string& reported_error;
  // The number the 'E' packet carries: 0, as the Model 100 is sent it; for a
  // full Kermit the number of the packet it answers, which a Kermit checks
  // before it takes the error (G-Kermit sends the packet again otherwise).
  int sequence = 0;
};

// The message of a code; "PC: Unknown error" for any value outside 1..11.
std::string_view error_message(int code);

// Shows text on the notice line; unless it begins with a blank, also sends it
// to the Model 100 as an error packet. " " only clears the notice line.
void show_notice(const ErrorReport& report, std::string_view text);

// Rings the bell and shows the code's message with show_notice.
void report_error(const ErrorReport& report, int code);
// The same with a text of its own (a "PC: " message outside the table).
void report_error_text(const ErrorReport& report, std::string_view text);

}  // namespace crate
