#include "core/command_loop.h"

#include "core/server.h"
#include "platform/files.h"

namespace crate {

namespace {

bool is_utility_key(const Edition& edition, int key) {
  return key > 0 && key < 256 && edition.utility_keys.find(static_cast<char>(key)) != std::string_view::npos;
}

}  // namespace

void run_command_loop(Server& server, CommandKeys& keys, const UtilityRunner& run_utility) {
  for (;;) {
    server.listing_requested = 0;
    server.request.activity = 'A';
    server.screen.show_status("Awaiting Command");
    if (keys.key_waiting()) {
      if (!is_utility_key(server.edition, keys.read_key())) continue;
      if (run_utility()) return;
      // The old files that the utility's copies replaced go now.
      server.files.release_replaced();
      continue;
    }
    server.serve_request();
  }
}

}  // namespace crate
