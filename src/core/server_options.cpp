/*
 * Turns the command line into a ServerOptions, or into a one-line problem, and writes the help,
 * version and error texts. take_server_options drives it: it calls parse_server_options, which
 * looks arguments up in two constant tables, flags first, and lets the table entry check and store
 * a value. Rules between options are tested once, after the last argument, so their order on the
 * command line does not matter. Failures travel as -1 with the reason in a string; only
 * take_server_options prints.
 */
#include "core/server_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

#ifndef CRATE_VERSION
// Used when the build defines no version. It has to be a string literal, since server_version
// joins it to its neighbours at compile time.
#define CRATE_VERSION "3.0"
#endif

namespace crate {

namespace {

// An option with a value: how it stores the value, or why it cannot.
struct ValueOption {
  std::string_view name;
  std::string_view value_name;
  // Gives nullopt when the value was stored, otherwise the whole problem text.
  std::optional<std::string> (*take)(ServerOptions& options, std::string_view value);
};

// Cannot refuse a value; the optional return only fits it to take. A repeated option overwrites,
// so the last one counts.
std::optional<std::string> take_string(std::string& field, std::string_view value) {
  field = std::string(value);
  return std::nullopt;
}

std::optional<int> whole_number(std::string_view text, int low, int high) {
  int value = 0;
  // from_chars skips no blanks and takes no plus sign, and an overflow sets ec. The test of ptr
  // refuses trailing text: for "8x" it stops at the x with value 8, which is not the end, so
  // nullopt is given.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// The lambdas capture nothing, so they convert to the plain function pointer take. The count must
// match the rows: with a larger one the spare entries would have an empty name and a null take.
constexpr std::array<ValueOption, 9> VALUE_OPTIONS{{
    {"--line", "a device", [](ServerOptions& o, std::string_view v) { return take_string(o.line, v); }},
    {"--store", "a directory", [](ServerOptions& o, std::string_view v) { return take_string(o.store, v); }},
    {"--log", "a file (- for standard output)",
     [](ServerOptions& o, std::string_view v) { return take_string(o.log, v); }},
    {"--trace", "a file (- for standard output)",
     [](ServerOptions& o, std::string_view v) { return take_string(o.trace, v); }},
    {"--listen", "[ADDRESS:]PORT",
     [](ServerOptions& o, std::string_view v) -> std::optional<std::string> {
       std::string problem;
       o.listen = parse_listen_address(v, problem);
       if (!o.listen) return "--listen " + problem;
       return std::nullopt;
     }},
    {"--allow", "ADDRESS[/BITS]",
     [](ServerOptions& o, std::string_view v) -> std::optional<std::string> {
       std::string problem;
       const std::optional<AddressRule> rule = AddressRule::parse(v, problem);
       if (!rule) return "--allow " + problem;
       // Appends where the other options overwrite, so each --allow adds one rule.
       o.allow.push_back(*rule);
       return std::nullopt;
     }},
    {"--max-connections", "a number",
     [](ServerOptions& o, std::string_view v) -> std::optional<std::string> {
       const std::optional<int> count = whole_number(v, 1, MOST_CONNECTIONS);
       if (!count) return "--max-connections takes 1 to " + std::to_string(MOST_CONNECTIONS);
       o.max_connections = *count;
       return std::nullopt;
     }},
    {"--idle-timeout", "seconds",
     [](ServerOptions& o, std::string_view v) -> std::optional<std::string> {
       // 0 passes here, unlike for --max-connections, and is stored as 0 seconds, which stands for
       // no timeout.
       const std::optional<int> seconds = whole_number(v, 0, 1 << 30);
       if (!seconds) return "--idle-timeout takes seconds (0: none)";
       o.idle_timeout = std::chrono::seconds(*seconds);
       return std::nullopt;
     }},
    {"--telnet", "auto, on or off",
     [](ServerOptions& o, std::string_view v) -> std::optional<std::string> {
       if (v == "auto") {
         o.telnet = TelnetMode::AUTO;
       } else if (v == "on") {
         o.telnet = TelnetMode::ON;
       } else if (v == "off") {
         o.telnet = TelnetMode::OFF;
       } else {
         return "--telnet takes auto, on or off";
       }
       return std::nullopt;
     }},
}};

struct FlagOption {
  std::string_view name;
  // A pointer to member, so that the parser can set the flag in whichever ServerOptions it was
  // given.
  bool ServerOptions::*field;
};

constexpr std::array<FlagOption, 1> FLAG_OPTIONS{{
    {"--exit-on-hangup", &ServerOptions::exit_on_hangup},
}};

const FlagOption* find_flag_option(std::string_view name) {
  for (const FlagOption& option : FLAG_OPTIONS) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The result is always -1, so that a caller can set the reason and leave in one return statement.
int fail(std::string& problem, std::string text) {
  problem = std::move(text);
  return -1;
}

const ValueOption* find_value_option(std::string_view name) {
  for (const ValueOption& option : VALUE_OPTIONS) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The options that go with a serial line, or with --listen, alone.
int check_together(const ServerOptions& options, const std::vector<std::string_view>& given, std::string& problem) {
  // Asks what was typed and not what is stored: --max-connections 8 without --listen leaves the
  // field at its default of 8, and is still refused.
  const auto was_given = [&](std::string_view name) {
    return std::find(given.begin(), given.end(), name) != given.end();
  };
  if (options.listen) {
    if (was_given("--line")) return fail(problem, "--listen and --line do not go together");
    // Flags are not put in given, so this one is read from its field.
    if (options.exit_on_hangup) return fail(problem, "--exit-on-hangup is for a serial line, not with --listen");
    return 0;
  }
  for (const std::string_view name : {"--allow", "--max-connections", "--idle-timeout", "--telnet"}) {
    if (was_given(name)) return fail(problem, std::string(name) + " needs --listen");
  }
  return 0;
}

}  // namespace

int parse_server_options(int argc, const char* const* argv, ServerOptions& options, std::string& problem) {
  std::vector<std::string_view> given;  // the options with a value, as given
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      // Returns without check_together, so --telnet on --help shows the help although --listen is
      // absent. A problem in an argument before --help is reported instead.
      options.help = true;
      return 0;
    }
    if (arg == "--version") {
      options.version = true;
      return 0;
    }
    const std::size_t equals = arg.find('=');
    // Without an equals sign, equals is npos and the name is the whole argument. Only the first
    // sign splits: --log=a=b gives the name --log and the value a=b.
    const std::string_view name = arg.substr(0, equals);
    if (const FlagOption* flag = arg.starts_with("--") ? find_flag_option(name) : nullptr) {
      if (equals != std::string_view::npos) return fail(problem, std::string(flag->name) + " takes no value");
      options.*(flag->field) = true;
      continue;
    }
    const ValueOption* option = arg.starts_with("--") ? find_value_option(name) : nullptr;
    if (option == nullptr) {
      if (arg.starts_with("-")) return fail(problem, "unknown option '" + std::string(arg) + "'");
      return fail(problem, "unexpected argument '" + std::string(arg) + "'");
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      // Takes the next argument whatever it looks like, which lets --log - work; the ++ keeps the
      // loop from reading it again as an option.
      value = argv[++i];
    }
    // Catches both --log= and a --log that comes last, so take never sees an empty value.
    if (value.empty()) return fail(problem, std::string(option->name) + " needs " + std::string(option->value_name));
    // On a refusal the values stored before it stay in options, so the caller has to go by the
    // result.
    if (const std::optional<std::string> refused = option->take(options, value)) return fail(problem, *refused);
    given.push_back(option->name);
  }
  return check_together(options, given, problem);
}

// The defaults 8 and 600 are typed into the text, so a change of DEFAULT_MAX_CONNECTIONS or
// DEFAULT_IDLE_TIMEOUT has to be made here too.
std::string server_usage(std::string_view program, std::string_view summary) {
  const std::string name(program);
  return "usage: " + name + " [--store DIR] [--line DEVICE] [--exit-on-hangup] [--log FILE] [--trace FILE]\n" +
         "       " + name +
         " --listen [ADDRESS:]PORT [--allow ADDRESS[/BITS]]... [--max-connections N]\n"
         "       [--idle-timeout SECONDS] [--telnet auto|on|off] [--store DIR] [--log FILE] [--trace FILE]\n"
         "\n" +
         name + ": " + std::string(summary) +
         ", the disk drive of a TRS-80 Model 100.\n"
         "Serves the store in the current directory over the line COMn found there\n"
         "(a link to a device), or over a pseudo-terminal published as COMn; or, with\n"
         "--listen, over TCP connections, each a line of its own.\n"
         "\n"
         "options:\n"
         "  --store DIR      the store directory instead of the current one\n"
         "  --line DEVICE    open this serial device (nothing is published)\n"
         "  --exit-on-hangup end (status 1) when the line is lost, instead of\n"
         "                   waiting for the device to come back\n"
         "  --log FILE       one line per request (- for standard output)\n"
         "  --trace FILE     every packet both ways, time-stamped (- for standard output)\n"
         "  --listen [ADDRESS:]PORT  serve TCP connections on PORT (at 127.0.0.1\n"
         "                   unless ADDRESS is given: 0.0.0.0, [::], a name); no login:\n"
         "                   open it only to a network you trust as a serial cable\n"
         "  --allow ADDRESS[/BITS]  let only these peers connect (repeatable)\n"
         "  --max-connections N  connections at once (default 8)\n"
         "  --idle-timeout SECONDS  close a connection silent this long (default 600;\n"
         "                   0: never)\n"
         "  --telnet auto|on|off  telnet on the connections (default auto: when the\n"
         "                   peer's first bytes are telnet commands)\n"
         "  -h, --help       show this text\n"
         "  --version        show the version\n"
         "\n"
         "When standard output is not a terminal no screen is drawn and there is no\n"
         "utility: one line per request goes to standard output. The exit status is\n"
         "0 at the utility's end choice, 1 when the server cannot start (or its line\n"
         "is lost, with --exit-on-hangup), 2 on a usage error. See " +
         name + "(1).\n";
}

std::string server_version(std::string_view program, std::string_view summary) {
  return std::string(program) + " (CRATE " CRATE_VERSION "): " + std::string(summary) + "\n";
}

std::string screen_conflict(const ServerOptions& options, bool output_is_terminal) {
  if (!output_is_terminal) return {};
  // Pairs each name with a pointer, so the strings are not copied. --log is tested first, so with
  // both at - the message names --log.
  for (const auto& [option, value] : {std::pair{"--log", &options.log}, std::pair{"--trace", &options.trace}}) {
    if (*value == STANDARD_OUTPUT_NAME) {
      return std::string(option) + " - would write into the status screen on this terminal: give " + option +
             " a FILE, or run the server with its output elsewhere (where the log goes by itself)";
    }
  }
  return {};
}

std::string server_usage_error(std::string_view program, std::string_view problem) {
  return std::string(program) + ": " + std::string(problem) + " (try '" + std::string(program) + " --help')";
}

int take_server_options(int argc, const char* const* argv, std::string_view program, std::string_view summary,
                        ServerOptions& options) {
  std::string problem;
  if (parse_server_options(argc, argv, options, problem) != 0) {
    std::fprintf(stderr, "%s\n", server_usage_error(program, problem).c_str());
    return USAGE_ERROR_STATUS;
  }
  // The parser stops at the first of the two, so a fresh ServerOptions has at most one of them
  // set.
  if (options.help || options.version) {
    const std::string text = options.help ? server_usage(program, summary) : server_version(program, summary);
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  return -1;
}

}  // namespace crate
