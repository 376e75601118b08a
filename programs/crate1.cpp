// crate1: the V1.0 server. Its screen is drawn through the terminal
// definition IBMPC.D, which it loads from the current directory (the store),
// and its line is COM1 with fixed settings. With standard output elsewhere
// than a terminal it is headless, as crate3-com1 is. With --listen it serves
// TCP connections, as crate3-com1 does.
#include "core/connection_server_posix.h"
#include "core/host_posix.h"
#include "core/server_options.h"
#include "v1/v1_server.h"

int main(int argc, char** argv) {
  using namespace crate;
  ServerOptions options;
  if (const int status = take_server_options(argc, argv, "crate1", "the V1.0 server on COM1", options); status >= 0) {
    return status;
  }
  PosixHost host("crate1", V1_PORT);
  if (const int status = host.open(options); status != 0) return status;
  if (options.listen) return serve_connections(host, options, [](Host& each) { return run_v1_server(each); });
  return run_v1_server(host.host());
}
