/*
 * Turns an error code into text and delivers it: report_error looks it up, report_error_text rings
 * the bell and records it, and show_notice displays it and decides whether an 'E' packet follows.
 */
#include "core/error_report.h"

#include <array>
#include <span>

#include "core/server_screen.h"
#include "link/packet.h"

namespace crate {

namespace {

// Indexed by ErrorCode value, so the order must match the enum.
constexpr std::array<std::string_view, 12> MESSAGES{
    "PC: Unknown error",        "PC: Directory Read Error", "PC: Directory Write Error",
    "PC: Delete File Error",    "PC: Directory Full Error", "PC: Open File Error",
    "PC: File Not Found Error", "PC: File Read Error",      "PC: File Write Error",
    "PC: Bad File Type",        "PC: Bad Subcmd",           "PC: Bad Command",
};

}  // namespace

std::string_view error_message(int code) {
  // Keeps the index inside the table: 11 reads the last entry, 12 or -1 falls back to entry 0.
  if (code < DIRECTORY_READ_ERROR || code > BAD_COMMAND) return MESSAGES[0];
  return MESSAGES[static_cast<std::size_t>(code)];
}

void show_notice(const ErrorReport& report, std::string_view text) {
  report.screen.show_notice_line(text);
  // The empty test comes first, since front() on an empty view is undefined.
  if (text.empty() || text.front() == ' ') return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  report.link.send_packet('E', report.sequence, std::span(bytes, text.size()));
}

void report_error(const ErrorReport& report, int code) { report_error_text(report, error_message(code)); }

void report_error_text(const ErrorReport& report, std::string_view text) {
  report.screen.ring_bell();
  report.reported_error = text;
  show_notice(report, text);
}

}  // namespace crate
