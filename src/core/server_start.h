// What the start-ups of the two servers share once their line is open: the
// server is built (its file buffer taken, the link defaults set, the store's
// main directory selected) and its banner shown; after the rest of the
// start-up, the command loop runs until the utility's exit choice.
#pragma once

#include <memory>
#include <string_view>

#include "core/command_loop.h"

namespace crate {

class SerialPort;
class Server;
class ServerScreen;
struct Edition;
struct Host;

// Builds the server of the edition over the host's files and store lock, the
// port and the screen, and shows the banner. When the file buffer cannot be
// taken, writes no_memory_message to the console and gives nullptr: the
// program ends.
[[nodiscard]] std::unique_ptr<Server> start_server(const Edition& edition, Host& host, SerialPort& port,
                                                   ServerScreen& screen, std::string_view no_memory_message);

// The command loop over keys, or over none when the host is headless (the
// utility is then never opened, and the wait for a request has no time
// limit), until run_utility gives the exit choice or the line is lost for
// good (a connection that ended, or any loss when the host ends on one).
LoopEnd serve_until_exit(Server& server, const Host& host, CommandKeys& keys, const UtilityRunner& run_utility);

}  // namespace crate
