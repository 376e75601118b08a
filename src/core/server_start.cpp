/*
 * Turns a failed allocation into a message and a null result, and picks the key source and the
 * loop settings from the host before handing over to the command loop.
 */
#include "core/server_start.h"

#include <new>

#include "core/ansi_screen.h"
#include "core/host.h"
#include "core/server.h"
#include "platform/console.h"

namespace crate {

std::unique_ptr<Server> start_server(const Edition& edition, Host& host, SerialPort& port, ServerScreen& screen,
                                     std::string_view no_memory_message) {
  std::unique_ptr<Server> server;
  try {
    server = std::make_unique<Server>(edition, host.files, host.store_lock, port, screen);
  } catch (const std::bad_alloc&) {
    put_text(host.console, no_memory_message);
    // The caller gets only nullptr, so the message is pushed out here, before the program ends.
    host.console.flush();
    return nullptr;
  }
  screen.show_banner();
  return server;
}

LoopEnd serve_until_exit(Server& server, const Host& host, CommandKeys& keys, const UtilityRunner& run_utility) {
  // Lives in this frame, so it outlasts the loop that is given a reference to it.
  NoCommandKeys no_keys;
  const LoopSettings settings{
      .wait_without_limit = host.headless,
      .end_when_line_lost = host.end_when_line_lost,
      .reopen_wait = host.cycle,
  };
  return run_command_loop(server, host.headless ? static_cast<CommandKeys&>(no_keys) : keys, run_utility, settings);
}

}  // namespace crate
