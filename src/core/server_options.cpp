#include "core/server_options.h"

#include <array>
#include <cstdio>
#include <utility>

#ifndef CRATE_VERSION
#define CRATE_VERSION "3.0"
#endif

namespace crate {

namespace {

struct ValueOption {
  std::string_view name;
  std::string ServerOptions::*field;
  std::string_view value_name;
};

constexpr std::array<ValueOption, 4> VALUE_OPTIONS{{
    {"--line", &ServerOptions::line, "a device"},
    {"--store", &ServerOptions::store, "a directory"},
    {"--log", &ServerOptions::log, "a file (- for standard output)"},
    {"--trace", &ServerOptions::trace, "a file (- for standard output)"},
}};

struct FlagOption {
  std::string_view name;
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

}  // namespace

int parse_server_options(int argc, const char* const* argv, ServerOptions& options, std::string& problem) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return 0;
    }
    if (arg == "--version") {
      options.version = true;
      return 0;
    }
    const std::size_t equals = arg.find('=');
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
      value = argv[++i];
    }
    if (value.empty()) return fail(problem, std::string(option->name) + " needs " + std::string(option->value_name));
    options.*(option->field) = std::string(value);
  }
  return 0;
}

std::string server_usage(std::string_view program, std::string_view summary) {
  const std::string name(program);
  return "usage: " + name + " [--store DIR] [--line DEVICE] [--exit-on-hangup] [--log FILE] [--trace FILE]\n" + "\n" +
         name + ": " + std::string(summary) +
         ", the disk drive of a TRS-80 Model 100.\n"
         "Serves the store in the current directory over the line COMn found there\n"
         "(a link to a device), or over a pseudo-terminal published as COMn.\n"
         "\n"
         "options:\n"
         "  --store DIR      the store directory instead of the current one\n"
         "  --line DEVICE    open this serial device (nothing is published)\n"
         "  --exit-on-hangup end (status 1) when the line is lost, instead of\n"
         "                   waiting for the device to come back\n"
         "  --log FILE       one line per request (- for standard output)\n"
         "  --trace FILE     every packet both ways, time-stamped (- for standard output)\n"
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
  if (options.help || options.version) {
    const std::string text = options.help ? server_usage(program, summary) : server_version(program, summary);
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  return -1;
}

}  // namespace crate
