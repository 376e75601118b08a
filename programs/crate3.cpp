// crate3-com1 and crate3-com2: the V3.0 server. The two differ only in the
// port number given when they are built (CRATE_PORT).
//
// On a terminal the server draws its status screen and the PC user opens the
// File Transfer Utility from it. With standard output elsewhere (a file, a
// pipe, journald) it is headless: no screen, no utility, one line per request
// on standard output; a signal ends it. With --listen it serves TCP
// connections instead of the serial line, each a server of its own.
#include <string>

#include "core/connection_server_posix.h"
#include "core/host_posix.h"
#include "core/server_options.h"
#include "v3/v3_server.h"

#ifndef CRATE_PORT
#define CRATE_PORT 1
#endif

int main(int argc, char** argv) {
  using namespace crate;
  const std::string program = "crate3-com" + std::to_string(CRATE_PORT);
  const std::string summary = "the V3.0 server on COM" + std::to_string(CRATE_PORT);
  ServerOptions options;
  if (const int status = take_server_options(argc, argv, program, summary, options); status >= 0) return status;
  PosixHost host(program, CRATE_PORT);
  if (const int status = host.open(options); status != 0) return status;
  if (options.listen) {
    return serve_connections(host, options, [](Host& each) { return run_v3_server(each, CRATE_PORT); });
  }
  return run_v3_server(host.host(), CRATE_PORT);
}
