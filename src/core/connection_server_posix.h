// A server with --listen: each TCP connection is a line of its own, served
// by a whole server program in a process of its own (its own selected
// directory and records, the store shared with the others under the store
// lock), so that a connection that misbehaves costs the others nothing.
//
// Headless, the program's process accepts the connections itself. With a
// terminal it runs the server program on the terminal over a line that
// brings no packets, only what the connections did, which the screen lists
// under the banner; the File Transfer Utility stays at hand there, while a
// process of its own accepts. That process ends with the server on the
// terminal, however it ends, and ends the connections' processes with it.
//
// Who may connect: the peers of --allow (none given: anyone who reaches the
// address); a peer beyond --max-connections at once is told so in one line
// of text (BUSY_TEXT) and closed; both logged ("refused"). Each connection
// is logged when it opens, with its number and the peer's address
// ("COM1#3@127.0.0.1:40112 open"), its requests under the same name, and
// its end by its own server ("COM1#3@127.0.0.1:40112 closed (by the peer)").
#pragma once

#include <functional>
#include <string_view>

namespace crate {

class PosixHost;
struct Host;
struct ServerOptions;

// A whole server program (run_v3_server, run_v1_server) over a host; its
// exit status.
using ServerProgram = std::function<int(Host& host)>;

// What a peer beyond --max-connections is told before it is closed.
inline constexpr std::string_view BUSY_TEXT = "CRATE: busy, all its connections are in use; try again later\r\n";

// Listens at options.listen (or takes the sockets the service manager
// passed) and serves the connections until a signal ends the program
// (headless), or until the program on the terminal ends (its status).
// 1 when it cannot listen, with the reason on standard error.
[[nodiscard]] int serve_connections(PosixHost& host, const ServerOptions& options, const ServerProgram& program);

}  // namespace crate
