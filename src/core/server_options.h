// The command line of the servers (crate3-com1, crate3-com2, crate1). With no
// options a server runs as it always has: the store in the current directory,
// the line COMn found or published there. The options are for running it as
// a service and for finding out what went wrong on the line.
//
// parse_server_options only reads the arguments; it touches nothing of the
// host, so --help and --version can be answered before anything is opened.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_address_posix.h"
#include "platform/telnet_filter.h"

namespace crate {

inline constexpr int DEFAULT_MAX_CONNECTIONS = 8;
inline constexpr int MOST_CONNECTIONS = 1000;  // what --max-connections takes at most
inline constexpr std::chrono::seconds DEFAULT_IDLE_TIMEOUT{600};

struct ServerOptions {
  bool help = false;
  bool version = false;
  std::string line;   // --line DEVICE: this device, nothing published; empty: COMn
  std::string store;  // --store DIR: the store directory; empty: the current one
  std::string log;    // --log FILE: one line per request; "-" standard output; empty: none
  std::string trace;  // --trace FILE: every packet both ways; "-" standard output; empty: none
  // --exit-on-hangup: a lost line ends the program (status 1) instead of
  // being waited for.
  bool exit_on_hangup = false;
  // --listen [ADDRESS:]PORT: serve TCP connections instead of the serial
  // line, each as a line of its own (loopback unless an address is given).
  std::optional<ListenAddress> listen;
  std::vector<AddressRule> allow;  // --allow ADDRESS[/BITS], each; none: every peer
  int max_connections = DEFAULT_MAX_CONNECTIONS;
  std::chrono::seconds idle_timeout = DEFAULT_IDLE_TIMEOUT;  // --idle-timeout SECONDS; 0: none
  TelnetMode telnet = TelnetMode::AUTO;                      // --telnet auto|on|off
};

// The file name that stands for standard output in --log and --trace.
inline constexpr std::string_view STANDARD_OUTPUT_NAME = "-";

// Exit status of a usage error.
inline constexpr int USAGE_ERROR_STATUS = 2;

// Reads argv[1..argc-1]: each option with a value as "--name VALUE" or
// "--name=VALUE", each flag as "--name"; -h is --help. Gives 0, or -1 with a
// one-line reason in problem (an unknown option, a missing, empty or bad
// value, an argument that is no option, options that do not go together:
// --listen with --line or --exit-on-hangup, the connection options without
// --listen). After --help or --version the rest is not looked at.
[[nodiscard]] int parse_server_options(int argc, const char* const* argv, ServerOptions& options, std::string& problem);

// The text of --help for the named program; what it serves is in `summary`
// (one line, such as "the V3.0 server on COM1").
std::string server_usage(std::string_view program, std::string_view summary);

// The text of --version: the program, CRATE's version and the summary.
std::string server_version(std::string_view program, std::string_view summary);

// Why the options cannot be taken with the status screen on this terminal
// (output_is_terminal): --log - and --trace - would write their lines into
// the screen, which is never drawn again. Empty when nothing is wrong.
std::string screen_conflict(const ServerOptions& options, bool output_is_terminal);

// The one line of a usage error, without its line end:
// "crate3-com1: PROBLEM (try 'crate3-com1 --help')".
std::string server_usage_error(std::string_view program, std::string_view problem);

// What every server does first with its command line: parses it, prints
// --help or --version to standard output, or the usage error to standard
// error. Gives the exit status when the program is to end now (0 after help
// or version, USAGE_ERROR_STATUS on a usage error), or -1 to go on.
[[nodiscard]] int take_server_options(int argc, const char* const* argv, std::string_view program,
                                      std::string_view summary, ServerOptions& options);

}  // namespace crate
