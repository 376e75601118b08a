/*
 * Feeds argument lists to the servers' option parser and compares the return code, the problem
 * text and the fields it fills in. Small builder functions make the expected options from a
 * default ServerOptions with one or a few fields changed, so a row states just what its arguments
 * alter. The parser's two outputs, options and problem, are passed in by the tests, which start
 * each run from fresh options. The later tests check texts that need no parsing: usage, version,
 * usage error, and the reason why a log or trace cannot share a terminal with the status screen.
 */
#include "core/server_options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace crate {
namespace {

// One row of the table. A result of 0 goes with an empty problem and an expected set of options;
// -1 goes with the exact problem text, and expected is then left at its defaults and not compared.
struct Case {
  std::vector<const char*> arguments;  // after the program name
  int result;
  ServerOptions expected;
  std::string problem;
};

// Puts a program name in front, because the parser takes its arguments as main does: {"--line",
// "/dev/ttyS0"} becomes a count of 3. No null pointer follows the last argument, so the parser has
// to stop by the count.
int parse(const std::vector<const char*>& arguments, ServerOptions& options, std::string& problem) {
  std::vector<const char*> argv{"crate3-com1"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return parse_server_options(static_cast<int>(argv.size()), argv.data(), options, problem);
}

// The pointer to member picks which text field to set, so one builder serves line, store, log and
// trace.
ServerOptions with(std::string ServerOptions::*field, std::string value) {
  ServerOptions options;
  options.*field = std::move(value);
  return options;
}

ServerOptions help() {
  ServerOptions options;
  options.help = true;
  return options;
}

ServerOptions version() {
  ServerOptions options;
  options.version = true;
  return options;
}

ServerOptions exit_on_hangup() {
  ServerOptions options;
  options.exit_on_hangup = true;
  return options;
}

// Matches the row that mixes both ways of giving a value, apart and after '=', in one command
// line.
ServerOptions all_four() {
  ServerOptions options;
  options.line = "/dev/ttyUSB0";
  options.store = "/srv/m100";
  options.log = "-";
  options.trace = "trace.txt";
  return options;
}

TEST(ServerOptionsTest, Table) {
  // An empty value counts as a missing one: "--store=" and "--log" followed by "" are refused with
  // the same kind of text as a name that ends the line. Names must match whole, so "--lines" is
  // unknown and not taken for "--line".
  const Case cases[] = {
      {{}, 0, {}, ""},
      {{"--help"}, 0, help(), ""},
      {{"-h"}, 0, help(), ""},
      {{"--version"}, 0, version(), ""},
      // The rest is not looked at once help or version is asked for.
      {{"--help", "--bogus"}, 0, help(), ""},
      {{"--version", "extra"}, 0, version(), ""},
      {{"--line", "/dev/ttyS0"}, 0, with(&ServerOptions::line, "/dev/ttyS0"), ""},
      {{"--line=/dev/ttyS0"}, 0, with(&ServerOptions::line, "/dev/ttyS0"), ""},
      {{"--store", "m100"}, 0, with(&ServerOptions::store, "m100"), ""},
      {{"--log", "-"}, 0, with(&ServerOptions::log, "-"), ""},
      {{"--trace=t.txt"}, 0, with(&ServerOptions::trace, "t.txt"), ""},
      {{"--line", "/dev/ttyUSB0", "--store=/srv/m100", "--log", "-", "--trace", "trace.txt"}, 0, all_four(), ""},
      // A value may begin with '-' when it is given apart.
      {{"--store", "-dir"}, 0, with(&ServerOptions::store, "-dir"), ""},
      {{"--exit-on-hangup"}, 0, exit_on_hangup(), ""},
      {{"--exit-on-hangup=yes"}, -1, {}, "--exit-on-hangup takes no value"},
      {{"--bogus"}, -1, {}, "unknown option '--bogus'"},
      {{"-x"}, -1, {}, "unknown option '-x'"},
      {{"--help=yes"}, -1, {}, "unknown option '--help=yes'"},
      {{"--lines", "x"}, -1, {}, "unknown option '--lines'"},
      {{"COM1"}, -1, {}, "unexpected argument 'COM1'"},
      {{"--line"}, -1, {}, "--line needs a device"},
      {{"--store="}, -1, {}, "--store needs a directory"},
      {{"--log", ""}, -1, {}, "--log needs a file (- for standard output)"},
      {{"--store", "s", "--trace"}, -1, {}, "--trace needs a file (- for standard output)"},
  };
  for (const Case& c : cases) {
    // Joins the arguments into one text, so that a failure tells which row it came from.
    std::string trace;
    for (const char* a : c.arguments) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    ServerOptions options;
    std::string problem;
    EXPECT_EQ(parse(c.arguments, options, problem), c.result);
    EXPECT_EQ(problem, c.problem);
    // After a refusal the test leaves open what the options hold, for instance whether the store
    // "s" read before the bare "--trace" was kept.
    if (c.result != 0) continue;
    EXPECT_EQ(options.help, c.expected.help);
    EXPECT_EQ(options.version, c.expected.version);
    EXPECT_EQ(options.line, c.expected.line);
    EXPECT_EQ(options.store, c.expected.store);
    EXPECT_EQ(options.log, c.expected.log);
    EXPECT_EQ(options.trace, c.expected.trace);
    EXPECT_EQ(options.exit_on_hangup, c.expected.exit_on_hangup);
  }
}

// The options of --listen: their values read, their refusals, and the
// options that do not go together.
TEST(ServerOptionsTest, ListenAndItsOptions) {
  // A 0 is accepted for the idle timeout, though the refusals below show it is out of range for
  // the connections. Each --allow adds an entry, in either spelling, hence the two.
  ServerOptions options;
  std::string problem;
  ASSERT_EQ(parse({"--listen", "0.0.0.0:6400", "--allow", "192.168.1.0/24", "--allow=::1", "--max-connections", "32",
                   "--idle-timeout", "0", "--telnet", "on"},
                  options, problem),
            0)
      << problem;
  // Must stop the test here on failure, since the next lines dereference the optional.
  ASSERT_TRUE(options.listen.has_value());
  EXPECT_EQ(options.listen->host, "0.0.0.0");
  EXPECT_EQ(options.listen->port, 6400);
  EXPECT_EQ(options.allow.size(), 2u);
  EXPECT_EQ(options.max_connections, 32);
  EXPECT_EQ(options.idle_timeout, std::chrono::seconds(0));
  EXPECT_EQ(options.telnet, TelnetMode::ON);

  // A second, untouched set of options, so that the values read above cannot pass for defaults.
  ServerOptions defaults;
  ASSERT_EQ(parse({"--listen", "6400"}, defaults, problem), 0) << problem;
  EXPECT_EQ(defaults.listen->host, "127.0.0.1") << "loopback unless an address is given";
  EXPECT_TRUE(defaults.allow.empty());
  EXPECT_EQ(defaults.max_connections, DEFAULT_MAX_CONNECTIONS);
  EXPECT_EQ(defaults.idle_timeout, DEFAULT_IDLE_TIMEOUT);
  EXPECT_EQ(defaults.telnet, TelnetMode::AUTO);

  struct Refusal {
    std::vector<const char*> arguments;
    std::string problem;
  };
  // Some of these can be judged only with the whole line in view: --exit-on-hangup is fine by
  // itself and clashes through the --listen after it, and --allow lacks its --listen only once the
  // arguments have ended.
  const Refusal refusals[] = {
      {{"--listen", "99999"}, "--listen '99999': no port 1 to 65535"},
      {{"--listen", "6400", "--allow", "host.example"},
       "--allow 'host.example' is no ADDRESS[/BITS] (an IPv4 or IPv6 address)"},
      {{"--listen", "6400", "--max-connections", "0"}, "--max-connections takes 1 to 1000"},
      {{"--listen", "6400", "--idle-timeout", "soon"}, "--idle-timeout takes seconds (0: none)"},
      {{"--listen", "6400", "--telnet", "yes"}, "--telnet takes auto, on or off"},
      {{"--listen", "6400", "--line", "/dev/ttyS0"}, "--listen and --line do not go together"},
      {{"--exit-on-hangup", "--listen", "6400"}, "--exit-on-hangup is for a serial line, not with --listen"},
      {{"--allow", "127.0.0.1"}, "--allow needs --listen"},
      {{"--max-connections", "4"}, "--max-connections needs --listen"},
      {{"--telnet", "off"}, "--telnet needs --listen"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.problem);
    ServerOptions refused;
    // The problem text still holds the previous row's refusal here, so the parser has to replace
    // it and not append to it.
    EXPECT_EQ(parse(r.arguments, refused, problem), -1);
    EXPECT_EQ(problem, r.problem);
  }
}

TEST(ServerOptionsTest, TextsNameTheProgram) {
  const std::string usage = server_usage("crate1", "the V1.0 server on COM1");
  // A search backwards from position 0 can match only at the start, so 0 means that the text
  // begins with this line; what follows is free to change.
  EXPECT_EQ(usage.rfind("usage: crate1 [--store DIR] [--line DEVICE] [--exit-on-hangup] [--log FILE] [--trace FILE]\n",
                        0),
            0u);
  EXPECT_NE(usage.find("crate1: the V1.0 server on COM1"), std::string::npos);
  // Stops before the version number, so a new release does not break the test.
  EXPECT_EQ(server_version("crate1", "the V1.0 server").rfind("crate1 (CRATE ", 0), 0u);
  const std::string error = server_usage_error("crate3-com2", "unknown option '-x'");
  EXPECT_EQ(error, "crate3-com2: unknown option '-x' (try 'crate3-com2 --help')");
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

// On a terminal the status screen is standard output: a log or trace there
// would write into it. Without a terminal standard output is theirs.
TEST(ServerOptionsTest, StandardOutputForALogClashesWithTheStatusScreen) {
  const struct {
    const char* log;
    const char* trace;
    bool terminal;
    std::string clash;  // the start of the reason; empty: none
  } cases[] = {
      {"-", "", true, "--log - would write into the status screen on this terminal: give --log a FILE"},
      {"", "-", true, "--trace - would write into the status screen on this terminal: give --trace a FILE"},
      {"requests.log", "trace.txt", true, ""},
      {"-", "-", false, ""},
      {"", "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.log) + " " + c.trace + (c.terminal ? " on a terminal" : ""));
    ServerOptions options;
    options.log = c.log;
    options.trace = c.trace;
    // The expected text is a prefix of the reason. For a row without a clash that prefix is empty
    // and would match anything, so the comparison of empty() is what catches an unwanted reason,
    // as for "-" and "-" without a terminal.
    const std::string clash = screen_conflict(options, c.terminal);
    EXPECT_EQ(clash.substr(0, c.clash.size()), c.clash);
    EXPECT_EQ(clash.empty(), c.clash.empty()) << clash;
    EXPECT_EQ(clash.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace crate
