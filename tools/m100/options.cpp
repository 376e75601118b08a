#include "m100/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <vector>

namespace crate::m100 {

const char* const USAGE =
    "usage: m100 [--line PATH] [--timeout MS] [--tries N] [--time] [--verify] [--trace FILE] COMMAND\n"
    "\n"
    "Plays the Model 100's side of the line to a CRATE server.\n"
    "\n"
    "commands:\n"
    "  dir                 list the selected store directory\n"
    "  save FILE [NAME]    save a host file in the store (NAME: FILE's name in upper case)\n"
    "  load NAME [FILE]    load a stored file into a host file (FILE: NAME; - for standard output)\n"
    "  kill NAME           kill a stored file, or a sub-directory (NAME.SD) from the main directory\n"
    "  size NAME           print the size of a stored file in bytes\n"
    "  cd [NAME]           select or create a sub-directory; no NAME: the main directory\n"
    "\n"
    "options:\n"
    "  --line PATH         the serial device or link (default: COM1 in the current directory)\n"
    "  --timeout MS        wait for each byte, in milliseconds (default 1000)\n"
    "  --tries N           sends of one packet on silence before giving up (default 10)\n"
    "  --time              print the command's duration on standard error (\"m100: 12.345 ms\"):\n"
    "                      its exchanges and host file, not the start of m100\n"
    "  --verify            for a noisy line: check a save by loading the file back (and\n"
    "                      save again on a difference), a load by loading it twice\n"
    "  --trace FILE        every packet both ways, time-stamped, appended to FILE\n"
    "                      (- for standard error)\n"
    "  -h, --help          show this text\n"
    "\n"
    "Stored names have at most 9 characters, such as NOTES.DO. The exit status is\n"
    "0 on success, 1 when the exchange failed (the server's message is shown),\n"
    "2 on a usage error.\n";

namespace {

bool parse_number(std::string_view text, int& value, int low, int high) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && value >= low && value <= high;
}

struct VerbName {
  std::string_view name;
  Verb verb;
  std::size_t min_arguments;
  std::size_t max_arguments;
};

constexpr VerbName VERBS[] = {
    {"dir", Verb::dir, 0, 0},   {"save", Verb::save, 1, 2}, {"load", Verb::load, 1, 2},
    {"kill", Verb::kill, 1, 1}, {"size", Verb::size, 1, 1}, {"cd", Verb::cd, 0, 1},
};

int fail(std::string& problem, std::string text) {
  problem = std::move(text);
  return -1;
}

int take_command(const std::vector<std::string>& words, Command& command, std::string& problem) {
  if (words.empty()) return fail(problem, "no command given");
  const auto* verb = std::find_if(std::begin(VERBS), std::end(VERBS), [&](const VerbName& v) { return v.name == words[0]; });
  if (verb == std::end(VERBS)) return fail(problem, "unknown command '" + words[0] + "'");
  const std::size_t count = words.size() - 1;
  if (count < verb->min_arguments || count > verb->max_arguments) {
    return fail(problem, "wrong number of arguments for '" + words[0] + "'");
  }
  command.verb = verb->verb;
  const std::string first = count > 0 ? words[1] : "";
  const std::string second = count > 1 ? words[2] : "";
  switch (command.verb) {
    case Verb::save:
      if (first == "-" && second.empty()) return fail(problem, "a save from standard input needs a NAME");
      command.file = first;
      command.name = second.empty() ? default_stored_name(first) : second;
      break;
    case Verb::load:
      command.name = first;
      command.file = second.empty() ? first : second;
      break;
    default:
      command.name = first;
  }
  if (command.name.size() > MAX_NAME_LENGTH) {
    return fail(problem, "the stored name '" + command.name + "' is longer than 9 characters");
  }
  return 0;
}

}  // namespace

std::string default_stored_name(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

int parse_options(int argc, char** argv, Options& options, std::string& problem) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return 0;
    }
    if (arg == "--line") {
      if (!has_value) return fail(problem, "--line needs a path");
      options.line = argv[++i];
    } else if (arg == "--timeout") {
      int ms = 0;
      if (!has_value || !parse_number(argv[++i], ms, 1, 600000)) return fail(problem, "--timeout needs milliseconds (1 to 600000)");
      options.cycle = std::chrono::milliseconds(ms);
    } else if (arg == "--tries") {
      if (!has_value || !parse_number(argv[++i], options.tries, 1, 1000)) return fail(problem, "--tries needs a number (1 to 1000)");
    } else if (arg == "--time") {
      options.time = true;
    } else if (arg == "--verify") {
      options.verify = true;
    } else if (arg == "--trace") {
      if (!has_value || *argv[i + 1] == '\0') return fail(problem, "--trace needs a file");
      options.trace = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-' && words.empty()) {
      return fail(problem, "unknown option '" + std::string(arg) + "'");
    } else {
      words.emplace_back(arg);
    }
  }
  return take_command(words, options.command, problem);
}

}  // namespace crate::m100
