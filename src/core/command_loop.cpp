#include "core/command_loop.h"

#include <optional>
#include <string>

#include "core/server.h"
#include "platform/files.h"

namespace crate {

namespace {

bool is_utility_key(const Edition& edition, int key) {
  return key > 0 && key < 256 && edition.utility_keys.find(static_cast<char>(key)) != std::string_view::npos;
}

// Reads the waiting key; for a utility key runs the utility. True when the
// PC user chose to end the program.
bool take_key(Server& server, CommandKeys& keys, const UtilityRunner& run_utility) {
  if (!is_utility_key(server.edition, keys.read_key())) return false;
  if (run_utility()) return true;
  // The old files that the utility's copies replaced go now, and what the
  // line brought meanwhile is old: nobody waits for its answer any more.
  server.files.release_replaced();
  server.port.drop_input();
  return false;
}

// The line is lost: told, then, when it may come back, waited for with the
// utility at hand and told again once it is back. How the loop ends, or
// nothing to go on serving.
std::optional<LoopEnd> keep_line(Server& server, CommandKeys& keys, const UtilityRunner& run_utility,
                                 const LoopSettings& settings) {
  SerialPort& port = server.port;
  const std::string reason = port.line_lost_reason();
  const bool comes_back = port.line_can_come_back() && !settings.end_when_line_lost;
  if (server.request_observer != nullptr) server.request_observer->line_lost(reason, !port.line_can_come_back());
  if (!comes_back) return LoopEnd::LINE_LOST;
  const std::string notice = "Line lost (" + reason + "): waiting for it to come back";
  server.screen.show_notice_line(notice);
  while (!port.reopen_line(settings.reopen_wait)) {
    if (!keys.key_waiting()) continue;
    if (take_key(server, keys, run_utility)) return LoopEnd::UTILITY_EXIT;
    server.screen.show_status("Awaiting Command");
    server.screen.show_notice_line(notice);
  }
  port.drop_input();
  if (server.request_observer != nullptr) server.request_observer->line_back();
  server.screen.show_notice_line("Line back");
  return std::nullopt;
}

}  // namespace

LoopEnd run_command_loop(Server& server, CommandKeys& keys, const UtilityRunner& run_utility,
                         const LoopSettings& settings) {
  for (;;) {
    server.listing_requested = 0;
    server.request.activity = 'A';
    server.screen.show_status("Awaiting Command");
    if (keys.key_waiting()) {
      if (take_key(server, keys, run_utility)) return LoopEnd::UTILITY_EXIT;
      continue;
    }
    if (server.port.line_lost()) {
      if (const auto end = keep_line(server, keys, run_utility, settings)) return *end;
      continue;
    }
    if (settings.wait_without_limit) {
      // A time-out of 0 reads no packet ever: then only the line's loss counts.
      server.port.wait_for_input(server.parameters.timeout > 0);
      if (server.port.line_lost()) continue;
    }
    server.serve_request();
  }
}

}  // namespace crate
