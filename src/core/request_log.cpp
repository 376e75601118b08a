/*
 * Turns what the server tells of its requests and its line into single lines of text for the sink.
 * Every method builds its line in a local LogText, passing the count of characters used so far
 * from one append to the next, and hands it over in one write_line. The only state that changes
 * between calls is the start time: request_started sets it and request_ended subtracts it, so the
 * two must come in that order for each request or file.
 */
#include "core/request_log.h"

#include <array>
#include <span>

namespace crate {

namespace {

constexpr std::int64_t MICROSECONDS_PER_MILLISECOND = 1000;

// A field from outside (a name, a path): escaped, "-" when empty.
std::size_t append_field(std::string_view text, std::span<char> out, std::size_t used) {
  // The "-" keeps the number of blank-separated fields the same when there is no name.
  if (text.empty()) return append_text("-", out, used);
  return append_escaped(text, out, used, false);
}

// Drops only the padding at the end; blanks inside a name stay and are left to the escaping. A
// name of blanks only becomes empty, which append_field then writes as "-".
std::string_view trimmed(std::string_view name) {
  const std::size_t end = name.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1);
}

}  // namespace

std::string_view request_kind_name(RequestKind kind) {
  switch (kind) {
    case RequestKind::DIR: return "dir";
    case RequestKind::LOAD: return "load";
    case RequestKind::SAVE: return "save";
    case RequestKind::KILL: return "kill";
    case RequestKind::SIZE: return "size";
    case RequestKind::SELECT: return "select";
    case RequestKind::TYPE: return "type";
    case RequestKind::SPACE: return "space";
    case RequestKind::HELP: return "help";
    case RequestKind::FINISH: return "finish";
    case RequestKind::BYE: return "bye";
    case RequestKind::UNKNOWN: break;
  }
  return "unknown";
}

void RequestLog::request_ended(const RequestRecord& record) {
  const std::int64_t took_us = sink_.elapsed_microseconds() - started_us_;
  LogText line;
  std::size_t used = append_text(line_name_, line, 0);
  used = append_text(" ", line, used);
  used = append_text(request_kind_name(record.kind), line, used);
  used = append_text(" ", line, used);
  if (record.kind == RequestKind::UNKNOWN) {
    const std::uint8_t type[] = {record.type, record.subcommand};
    // A sub-command of 0 means there was none, so the type stands alone: 'G' with 'X' gives GX,
    // 'Q' with 0 gives Q.
    used = append_escaped(std::span(type, record.subcommand == 0 ? 1 : 2), line, used, false, false);
  } else {
    used = append_field(trimmed(record.name), line, used);
  }
  used = append_text(" ", line, used);
  // Only a negative count means none; an empty file is logged as 0.
  used = record.bytes < 0 ? append_text("-", line, used) : append_number(record.bytes, line, used);
  used = append_text(" ", line, used);
  if (!record.error.empty()) {
    used = append_escaped(record.error, line, used, true);
    if (!record.cause.empty()) {
      used = append_text(" (", line, used);
      used = append_escaped(record.cause, line, used, true);
      used = append_text(")", line, used);
    }
  } else {
    // The order matters: a save refused for its announced size arrives with both refused and
    // given_up set, and is logged as refused.
    used = append_text(record.refused ? "refused" : record.given_up ? "given up" : "ok", line, used);
  }
  used = append_text(" ", line, used);
  used = append_number(took_us / MICROSECONDS_PER_MILLISECOND, line, used);
  used = append_text(".", line, used);
  const std::int64_t fraction = took_us % MICROSECONDS_PER_MILLISECOND;
  // The fraction needs leading zeros to keep three digits: 12045 microseconds give 12, then "0"
  // and 45, so 12.045ms; 7 give 0.007ms.
  if (fraction < 100) used = append_text(fraction < 10 ? "00" : "0", line, used);
  used = append_number(fraction, line, used);
  used = append_text("ms", line, used);
  sink_.write_line(std::string_view(line.data(), used));
}

void RequestLog::log_start(std::string_view store, std::string_view device, int speed) {
  LogText line;
  std::size_t used = append_text(line_name_, line, 0);
  used = append_text(" start store ", line, used);
  used = append_field(store, line, used);
  used = append_text(" speed ", line, used);
  used = append_number(speed, line, used);
  used = append_text(" line ", line, used);
  used = append_escaped(device, line, used, true);
  sink_.write_line(std::string_view(line.data(), used));
}

void RequestLog::line_lost(std::string_view reason, bool closed) {
  LogText line;
  std::size_t used = append_text(line_name_, line, 0);
  used = append_text(closed ? " closed (" : " line lost (", line, used);
  used = append_escaped(reason, line, used, true);
  used = append_text(")", line, used);
  sink_.write_line(std::string_view(line.data(), used));
}

void RequestLog::line_back() { log_event("line back"); }

void RequestLog::log_event(std::string_view text) {
  LogText line;
  std::size_t used = append_text(line_name_, line, 0);
  used = append_text(" ", line, used);
  used = append_escaped(text, line, used, true);
  sink_.write_line(std::string_view(line.data(), used));
}

// This may run in a signal handler, so it must go on using just the local buffer, without
// allocating or locking.
void RequestLog::log_exit(bool from_signal) {
  LogText line;
  std::size_t used = append_text(line_name_, line, 0);
  used = append_text(from_signal ? " exit on a signal" : " exit", line, used);
  sink_.write_line(std::string_view(line.data(), used));
}

}  // namespace crate
