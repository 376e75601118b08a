// linefault: a relay between the server's line and a pseudo-terminal of its
// own that drops, corrupts, duplicates and delays bytes at given rates, from
// a seed, and can pace bytes at a line rate.
//
//   linefault [--line PATH | --line-pty NAME] [--publish NAME] [--seed N] [--faults R]
//             [--drop R] [--corrupt R] [--duplicate R] [--delay R]
//             [--corrupt-any] [--delay-ms MS] [--pace BPS] [--bits N]
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_options.h"
#include "relay.h"

namespace {

using namespace crate::linefault;

// Goes to standard output when asked for with --help, and to standard error after the problem when
// the command line is wrong.
const char* const USAGE =
    "usage: linefault [options]\n"
    "\n"
    "Relays bytes between a CRATE server's line and a pseudo-terminal published\n"
    "as a link, injecting faults from a seed. On SIGTERM it writes the counts of\n"
    "the faults injected to standard error; on SIGUSR1 it writes a lap: the\n"
    "characters and packets that went each way since the last lap, and the time\n"
    "from the first character in to the last one out.\n"
    "\n"
    "options:\n"
    "  --line PATH       the server's side (default: COM1 in the current directory)\n"
    "  --line-pty NAME   make the server's side a pseudo-terminal of its own, published\n"
    "                    as the link NAME, for a server that opens a device\n"
    "  --publish NAME    the link made for the client (default: M100)\n"
    "  --seed N          seed of the fault decisions (default 1)\n"
    "  --faults R        all four faults at R/4 each (R: 0.01 or 1%)\n"
    "  --drop R          rate of lost bytes\n"
    "  --corrupt R       rate of bytes with flipped data bits\n"
    "  --duplicate R     rate of bytes that arrive twice\n"
    "  --corrupt-any     a corruption replaces the data bits (default: flips one)\n"
    "  --delay R         rate of bytes held back (with all behind them)\n"
    "  --delay-ms MS     how long a held byte waits (default 50)\n"
    "  --pace BPS        release bytes at this line rate (default: at once)\n"
    "  --bits N          bits per character when pacing (default 10)\n";

// Gives 0, 1 for --help, or -1 with the problem.
int parse_options(int argc, char** argv, RelayOptions& options, std::string& problem) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "-h" || arg == "--help") return 1;
    // Taken before the look-up of a value, which would otherwise swallow the next word as this
    // flag's value.
    if (arg == "--corrupt-any") {
      options.rates.any_bits = true;
      continue;
    }
    // Every other option takes a value: "--seed 7" or "--seed=7".
    const std::string name = arg.substr(0, arg.find('='));
    // This may move i on to the next word; arg was bound before that and still refers to the
    // option itself, as the messages below need.
    const std::optional<std::string> given = crate::option_value(arguments, i, name);
    // The flag gets this far only as "--corrupt-any=VALUE", which is refused. An unknown option
    // that ends the line stops here as well, while one followed by a word reaches the last branch
    // below.
    if (!given || name == "--corrupt-any") {
      problem = "unknown option or missing value: " + arg;
      return -1;
    }
    const std::string& value = *given;
    FaultRates& rates = options.rates;
    bool ok = true;
    int milliseconds = 0;
    double all = 0;
    if (name == "--line") {
      options.line = value;
    } else if (name == "--line-pty") {
      options.line_pty = value;
    } else if (name == "--publish") {
      options.publish = value;
    } else if (name == "--seed") {
      ok = parse_number<std::uint64_t>(value, options.seed, 0, UINT64_MAX);
    } else if (name == "--faults") {
      ok = parse_rate(value, all);
      // Options apply in the order given, so "--faults 4% --drop 0" leaves drop at 0 and the other
      // three at 0.01, while "--drop 0 --faults 4%" sets all four to 0.01.
      rates.drop = rates.corrupt = rates.duplicate = rates.delay = all / 4;
    } else if (name == "--drop") {
      ok = parse_rate(value, rates.drop);
    } else if (name == "--corrupt") {
      ok = parse_rate(value, rates.corrupt);
    } else if (name == "--duplicate") {
      ok = parse_rate(value, rates.duplicate);
    } else if (name == "--delay") {
      ok = parse_rate(value, rates.delay);
    } else if (name == "--delay-ms") {
      ok = parse_number(value, milliseconds, 0, 60000);
      // Widened before multiplying: the longest delay, 60000 ms, is 60'000'000'000 ns, more than a
      // 32-bit int holds.
      rates.delay_ns = static_cast<Nanoseconds>(milliseconds) * 1'000'000;
    } else if (name == "--pace") {
      // Zero is refused because in Pace it means no pacing, which is what leaving the option out
      // gives.
      ok = parse_number(value, options.pace.bits_per_second, 1, 10'000'000);
    } else if (name == "--bits") {
      ok = parse_number(value, options.pace.bits_per_character, 1, 64);
    } else {
      problem = "unknown option " + std::string(name);
      return -1;
    }
    if (!ok) {
      problem = "bad value for " + std::string(name) + ": " + value;
      return -1;
    }
  }
  // Checked once all options are in, since each rate may be valid alone: 60% drop and 60% corrupt
  // add up to 1.2. FaultPlan lays the rates end to end over draws from 0 to 1, so whatever lies
  // past 1 would never come up.
  if (options.rates.total() > 1.0) {
    problem = "the fault rates add up to more than 1";
    return -1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  RelayOptions options;
  std::string problem;
  const int parsed = parse_options(argc, argv, options, problem);
  if (parsed == 1) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  // A bad command line exits with 2, a relay that failed with 1, so a calling script can tell them
  // apart.
  if (parsed != 0) {
    std::fprintf(stderr, "linefault: %s\n%s", problem.c_str(), USAGE);
    return 2;
  }
  // Blocks for the whole life of the relay. A stop signal ends it with 0, while a hang-up of the
  // server's side counts as a failure and is printed as the problem.
  if (run_relay(options, problem) != 0) {
    std::fprintf(stderr, "linefault: %s\n", problem.c_str());
    return 1;
  }
  return 0;
}
