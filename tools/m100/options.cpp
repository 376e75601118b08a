/*
 * Turns the command line into an Options value and holds the usage text shown for help.
 * parse_options walks the words once: options are stored as they are met, and the remaining words
 * are collected and handed to take_command after the walk. A save or a load goes on to take_files,
 * which pairs host files with stored names; the other verbs keep at most one name. Names pass
 * through name_problem before they are accepted, except a blank one given to cd. Failures come
 * back as -1 with the reason in problem, which main prints before it exits with 2.
 */
#include "m100/options.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "command_options.h"
#include "command_verbs.h"

namespace crate::m100 {

// The defaults and limits quoted here are plain text, not built from the constants: a change to
// DEFAULT_MAX_FILE_SIZE, DEFAULT_TRIES or the initial cycle in Options must be made here too.
const char* const USAGE =
    "usage: m100 [--line PATH | --connect HOST:PORT [--telnet]] [--cd NAME.SD] [--timeout MS] [--tries N]\n"
    "            [--check N] [--max BYTES] [--time] [--verify] [--trace FILE] COMMAND\n"
    "\n"
    "Plays the Model 100's side of the line to a CRATE server.\n"
    "\n"
    "commands:\n"
    "  dir                 list the selected store directory\n"
    "  save FILE [NAME]    save a host file in the store under NAME (default: made from FILE's\n"
    "                      name as the File Transfer Utility offers one: NOTES.TXT gives NOTES.DO)\n"
    "  save FILE FILE...   three or more words: save each file under its default name\n"
    "  load NAME [FILE]    load a stored file into a host file (FILE: NAME; - for standard output)\n"
    "  load NAME NAME...   three or more words: load each file into a host file of its name\n"
    "  kill NAME           kill a stored file, or a sub-directory (NAME.SD) from the main directory\n"
    "  size NAME           print the size of a stored file in bytes\n"
    "  cd [NAME.SD]        select or create a sub-directory; no NAME: the main directory\n"
    "\n"
    "options:\n"
    "  --line PATH         the serial device or link (default: COM1 in the current directory)\n"
    "  --connect HOST:PORT a server's --listen over TCP ([::1]:6400 for IPv6), instead of a line\n"
    "  --telnet            with --connect: speak telnet, as a Wi-Fi modem does\n"
    "  --cd NAME.SD        first select (or make) this sub-directory, in the same exchange\n"
    "                      (over a connection, a selection lasts as long as the connection)\n"
    "  --timeout MS        wait for each byte, in milliseconds (default 1000)\n"
    "  --tries N           sends of one packet on silence before giving up (default 10)\n"
    "  --max BYTES         the largest file the server holds (default 29500; crate1: 24576)\n"
    "  --check N           block check asked for: 3 (default, Kermit's 16-bit CRC) or 2, taken\n"
    "                      when the server agrees, else 1; 1 speaks exactly as the Model 100\n"
    "  --time              print the command's duration on standard error (\"m100: 12.345 ms\"):\n"
    "                      its exchanges and host files, not the start of m100\n"
    "  --verify            for a noisy line: check a save by loading the file back (and\n"
    "                      save again on a difference), a load by loading it twice\n"
    "  --trace FILE        every packet both ways, time-stamped, appended to FILE\n"
    "                      (- for standard error)\n"
    "  -h, --help          show this text\n"
    "  --version           show the version\n"
    "An option's value follows it as the next word or after '=' (--timeout=500).\n"
    "\n"
    "Stored names are sent in upper case, as the Model 100 sends them: 1 to 9 characters,\n"
    "such as NOTES.DO. A save needs a name that a load can ask for: a '.' followed by D\n"
    "(a document), B (BASIC) or C (machine code). Files are moved one transfer each, in\n"
    "order; a save checks every name and file before anything is sent, and in a run of\n"
    "several files one whose name is refused is told and left out. The exit status is\n"
    "0 on success, 1 when an exchange failed (the server's message is shown) or a file\n"
    "was left out, 2 on a usage error.\n";

namespace {

// The number must fill the whole text: "500ms" stops at the 'm' and is refused, as are an empty
// text, a leading '+' and a number too large for int. A number outside low to high is still
// written to value before false is given, so a caller must not use value after a failure.
bool parse_number(std::string_view text, int& value, int low, int high) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && value >= low && value <= high;
}

constexpr std::size_t MANY = 100000;  // no limit but the command line's

// The two numbers are the fewest and the most words that may follow the verb. take_files and
// take_command build on them: kill and size without a name would otherwise pass as complete
// commands.
constexpr VerbName<Verb> VERBS[] = {
    {"dir", Verb::DIR, 0, 0},   {"save", Verb::SAVE, 1, MANY}, {"load", Verb::LOAD, 1, MANY},
    {"kill", Verb::KILL, 1, 1}, {"size", Verb::SIZE, 1, 1},    {"cd", Verb::CD, 0, 1},
};

// Gives -1 so that a caller can set the reason and return in one statement.
int fail(std::string& problem, std::string text) {
  problem = std::move(text);
  return -1;
}

// The stored name of a host file to save: the NAME given, or the default;
// 0, or -1 with the reason in problem.
int save_name(const std::string& file, const std::string* given, std::string& name, std::string& problem) {
  if (given != nullptr) {
    name = model100_name(*given);
  } else if (file == "-") {
    // Standard input has no file name from which a default could be made.
    return fail(problem, "a save from standard input needs a NAME");
  } else if (const auto made = default_loadable_name(file, "m100 save", problem)) {
    name = *made;
  } else {
    // The reason is left to default_loadable_name, which was handed problem.
    return -1;
  }
  // A default name goes through the same check as a typed one.
  if (const auto wrong = name_problem(Verb::SAVE, name)) return fail(problem, *wrong);
  return 0;
}

// "save A.TXT B.DO" gives one item, file A.TXT under the name B.DO; "save A.TXT B.TXT C.TXT" gives
// three items, each with its default name.
int take_files(Verb verb, const std::vector<std::string>& arguments, Command& command, std::string& problem) {
  // Two words are a file and its name, as for one transfer; one word or
  // three and more are each a transfer of its own.
  const bool pair = arguments.size() == 2;
  const std::size_t count = pair ? 1 : arguments.size();
  for (std::size_t i = 0; i < count; ++i) {
    FileItem item;
    int taken = 0;
    if (verb == Verb::SAVE) {
      item.file = arguments[i];
      // The reason goes to item.refused, not to problem, because only the count below decides
      // whether it ends the run. In "save A.TXT - B.TXT" the "-" has no NAME and is refused by
      // itself.
      taken = save_name(item.file, pair ? &arguments[1] : nullptr, item.name, item.refused);
    } else {
      item.name = model100_name(arguments[i]);
      // Without a FILE the host file keeps the letters as typed, while the name sent is the
      // converted one: "load notes.do" asks for NOTES.DO and writes notes.do.
      item.file = pair ? arguments[1] : arguments[i];
      if (const auto wrong = name_problem(verb, item.name)) {
        item.refused = *wrong;
        taken = -1;
      }
    }
    // One file alone is refused as a usage error; in a run of several, the
    // others still go.
    if (taken != 0 && count == 1) return fail(problem, item.refused);
    // A refused item is kept too, so that main can tell its reason and count it among the files.
    command.files.push_back(std::move(item));
  }
  return 0;
}

int take_command(const std::vector<std::string>& words, Command& command, std::string& problem) {
  const VerbName<Verb>* const verb = find_verb(VERBS, words, problem);
  if (verb == nullptr) return -1;
  command.verb = verb->verb;
  // Skipping the first word is sound only after find_verb has matched it.
  const std::vector<std::string> arguments(words.begin() + 1, words.end());
  if (command.verb == Verb::SAVE || command.verb == Verb::LOAD) {
    return take_files(command.verb, arguments, command, problem);
  }
  if (arguments.empty()) return 0;  // dir, or cd to the main directory
  command.name = model100_name(arguments[0]);
  // A blank name selects the main directory, as no name does.
  if (command.verb == Verb::CD && command.name.find_first_not_of(' ') == std::string::npos) return 0;
  if (const auto wrong = name_problem(command.verb, command.name)) return fail(problem, *wrong);
  return 0;
}

}  // namespace

// Load, kill and size share the last case; a new verb falls there as well unless it gets a branch
// of its own.
std::optional<std::string> name_problem(Verb verb, std::string_view name) {
  const NameUse use = verb == Verb::SAVE ? NameUse::LOADABLE
                      : verb == Verb::CD ? NameUse::SUBDIRECTORY
                                         : NameUse::EXISTING;
  return stored_name_problem(use, name);
}

int parse_options(int argc, char** argv, Options& options, std::string& problem) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::vector<std::string> words;
  // The loop steps one word at a time, so passing over VALUE in "--name VALUE" is left to
  // option_value, which is handed i. Each branch therefore asks for its value once, and arg stays
  // bound to the option's own word.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // The option's value, "--name VALUE" or "--name=VALUE"; empty when none.
    const auto value = [&](std::string_view name) { return option_value(arguments, i, name).value_or(""); };
    if (arg == "-h" || arg == "--help") {
      // Parsing ends here, so no command is needed and later words go unchecked; a mistake before
      // --help is still reported first.
      options.help = true;
      return 0;
    }
    if (arg == "--version") {
      options.version = true;
      return 0;
    }
    // Checked ahead of the branches, which compare these flags as whole words: "--time=5" would
    // otherwise be called an unknown option, or be taken as a file name after the verb.
    for (const std::string_view flag : {"--telnet", "--time", "--verify"}) {
      if (value_given_to(arg, flag)) return fail(problem, std::string(flag) + " takes no value");
    }
    if (names_option(arg, "--line")) {
      options.line = value("--line");
      if (options.line.empty()) return fail(problem, "--line needs a path");
      // Tells a typed "--line COM1" from the default of the same text, for the conflict with
      // --connect below and for main's hint about a running server.
      options.line_given = true;
    } else if (names_option(arg, "--timeout")) {
      int ms = 0;
      if (!parse_number(value("--timeout"), ms, 1, 600000))
        return fail(problem, "--timeout needs milliseconds (1 to 600000)");
      options.cycle = std::chrono::milliseconds(ms);
    } else if (names_option(arg, "--tries")) {
      if (!parse_number(value("--tries"), options.tries, 1, 1000))
        return fail(problem, "--tries needs a number (1 to 1000)");
    } else if (names_option(arg, "--max")) {
      int bytes = 0;
      // 0 is accepted, and then only empty files can be saved.
      if (!parse_number(value("--max"), bytes, 0, static_cast<int>(MAX_FILE_SIZE))) {
        return fail(problem, "--max needs a number of bytes (0 to 65535)");
      }
      options.max_file_size = static_cast<std::size_t>(bytes);
    } else if (names_option(arg, "--check")) {
      if (!parse_number(value("--check"), options.block_check, 1, 3)) return fail(problem, "--check needs 1, 2 or 3");
    } else if (names_option(arg, "--connect")) {
      const std::string address = value("--connect");
      if (address.empty()) return fail(problem, "--connect needs HOST:PORT");
      std::string wrong;
      options.connect = parse_connect_address(address, wrong);
      if (!options.connect) return fail(problem, "--connect " + wrong);
    } else if (arg == "--telnet") {
      options.telnet = true;
    } else if (names_option(arg, "--cd")) {
      const std::string name = value("--cd");
      // An empty cd_first means to main that no --cd was given, so an empty value cannot be let
      // through.
      if (name.empty()) return fail(problem, "--cd needs NAME.SD");
      options.cd_first = model100_name(name);
      if (const auto wrong = name_problem(Verb::CD, options.cd_first)) return fail(problem, "--cd: " + *wrong);
    } else if (arg == "--time") {
      options.time = true;
    } else if (arg == "--verify") {
      options.verify = true;
    } else if (names_option(arg, "--trace")) {
      options.trace = value("--trace");
      if (options.trace.empty()) return fail(problem, "--trace needs a file");
    } else if (arg.size() > 1 && arg[0] == '-' && words.empty()) {
      // Only before the verb is an unknown dashed word an error: in "kill -A.DO" it is taken as
      // the name. A lone "-" is a word anywhere, as it stands for standard input or output. Known
      // options are recognised after the verb too.
      return fail(problem, "unknown option '" + arg + "'");
    } else {
      words.push_back(arg);
    }
  }
  // These pairs are checked after the walk so that the order of the options does not matter:
  // --telnet may come before --connect.
  if (options.connect && options.line_given) return fail(problem, "--connect and --line do not go together");
  if (options.telnet && !options.connect) return fail(problem, "--telnet needs --connect");
  return take_command(words, options.command, problem);
}

}  // namespace crate::m100
