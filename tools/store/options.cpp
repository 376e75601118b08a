/*
 * Turns the program's arguments into one filled Options, in two stages. The loop in parse_options
 * takes the options out from wherever they stand and collects the other words; take_command then
 * finds the verb in those words and fills in the stored path and the host file, with defaults
 * where one was left out. Options that belong to a single verb are checked last, because the verb
 * may come after them. A failure ends the parse with -1 and leaves the reason in problem.
 */
#include "options.h"

#include <charconv>
#include <string_view>

#include "command_options.h"
#include "command_verbs.h"
#include "utility/store_to_dos.h"

namespace crate::store_tool {

// The commands, their arguments and their defaults stand here as plain text, so a change to VERBS
// or to a default chosen below has to be made here by hand too.
const char* const USAGE =
    "usage: crate-store [--store DIR] [--max BYTES] COMMAND [ARGUMENTS]\n"
    "\n"
    "Works on a CRATE store (DIRY?.DSK and FILE??.DSK) from the host, safely while\n"
    "servers run on it.\n"
    "\n"
    "commands:\n"
    "  ls [SUB.SD]             list the main directory or a sub-directory\n"
    "  get NAME [FILE|-]       copy a stored file out (FILE: NAME; - for standard output)\n"
    "  put FILE|- [NAME]       store a host file (NAME: from FILE's name, as NOTES.DO)\n"
    "  rm NAME                 remove a stored file\n"
    "  mkdir SUB.SD            make a sub-directory\n"
    "  rmdir SUB.SD            remove an empty sub-directory\n"
    "  export NAME.CA [FILE|-] convert a stored spreadsheet to VisiCalc text (FILE: NAME.VC;\n"
    "                          - for standard output)\n"
    "  init                    make a new store: DIRY0.DSK, the sample CTRL.MDM and IBMPC.D\n"
    "                          (from PREFIX/share/crate beside the program's bin/, else\n"
    "                          from the program's own directory)\n"
    "  check                   check every store file; exit status 1 when anything is wrong\n"
    "  repair                  rewrite damaged directory files, list lost files as LOST01.DO...\n"
    "  bootstrap FILE          send a BASIC program's text (or a .DO text) to a Model 100\n"
    "                          waiting in RUN \"COM:88N1E\" or LOAD \"COM:88N1E\"\n"
    "  mount MOUNTPOINT        show the store as a folder of ordinary files (FUSE), in the\n"
    "                          background until crate-store umount or fusermount3 -u\n"
    "  umount MOUNTPOINT       end a mount\n"
    "\n"
    "A NAME in a sub-directory is written SUB.SD/NAME. Stored names have at most\n"
    "9 characters and are taken in upper case; a put needs a name that a load can\n"
    "ask for: a '.' followed by D, B or C (such as NOTES.DO).\n"
    "\n"
    "options:\n"
    "  --store DIR             the store directory (default: the current directory)\n"
    "  --max BYTES             the largest file the servers load: put refuses more, check\n"
    "                          reports more (default 29500; crate1: 24576)\n"
    "  --line DEVICE           bootstrap: the serial device (default: the store's COM1,\n"
    "                          or a pseudo-terminal published there as the servers do)\n"
    "  --speed BITS            bootstrap: 300, 1200, 2400, 9600 or 19200 (default: the\n"
    "                          speed of the store's CTRL.MDM, else 9600)\n"
    "  --line-delay MS         bootstrap: a pause after each line (default 0)\n"
    "  --now                   bootstrap: send at once, without waiting for Enter\n"
    "  -f, --foreground        mount: stay in the foreground, the log on standard error\n"
    "  --read-only             mount: refuse every change (EROFS)\n"
    "  -o OPTIONS              mount: FUSE mount options, such as allow_other\n"
    "  -h, --help              show this text\n"
    "  --version               show the version\n"
    "\n"
    "The exit status is 0 on success, 1 when the operation failed (the server's\n"
    "\"PC: ...\" message or the tool's own is shown), 2 on a usage error.\n";

namespace {

// Each row ends with the fewest and the most arguments the command takes. take_command reads
// words[1] without a check of its own for the rows that start at 1, so lowering such a number
// needs a new check there.
constexpr VerbName<Verb> VERBS[] = {
    {"ls", Verb::LS, 0, 1},
    {"get", Verb::GET, 1, 2},
    {"put", Verb::PUT, 1, 2},
    {"rm", Verb::RM, 1, 1},
    {"mkdir", Verb::MKDIR, 1, 1},
    {"rmdir", Verb::RMDIR, 1, 1},
    {"export", Verb::EXPORT_SHEET, 1, 2},
    {"init", Verb::INIT, 0, 0},
    {"check", Verb::CHECK, 0, 0},
    {"repair", Verb::REPAIR, 0, 0},
    {"bootstrap", Verb::BOOTSTRAP, 1, 1},
    {"mount", Verb::MOUNT, 1, 1},
    {"umount", Verb::UMOUNT, 1, 1},
};

// In upper case, as parse_stored_name has already put the name it is compared with in upper case.
constexpr std::string_view SPREADSHEET_TYPE = ".CA";
constexpr unsigned LARGEST_SIZE = 0xFFFF;  // what a length word holds

// Gives -1 so that a caller can set the reason and leave in one statement.
int fail(std::string& problem, std::string text) {
  problem = std::move(text);
  return -1;
}

// The whole text must be one decimal number: "12k" stops at the k and is refused, as are "-1" and
// an empty text. "70000" parses but is above 65535, and a number too large for unsigned fails in
// from_chars. size changes only on success, so a refused value leaves the earlier one.
int parse_size(const std::string& text, std::size_t& size) {
  unsigned value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || value > LARGEST_SIZE)
    return -1;
  size = value;
  return 0;
}

// A NAME that is given may lead into a sub-directory. Without one the name is made from the host
// file's, and path.subdirectory stays empty, so the file goes to the main directory. Standard
// input has no file name to make one from, which is why "put -" alone is refused while "put -
// NOTES.DO" is taken.
int take_put(const std::vector<std::string>& words, Options& options, std::string& problem) {
  options.file = words[1];
  if (words.size() > 2) return parse_stored_path(words[2], NameUse::LOADABLE, options.path, problem);
  if (options.file == "-") return fail(problem, "a put from standard input needs a NAME");
  const std::optional<std::string> made = default_loadable_name(options.file, "crate-store put", problem);
  if (!made) return -1;
  options.path.name = *made;
  return 0;
}

int take_export(const std::vector<std::string>& words, Options& options, std::string& problem) {
  if (parse_stored_path(words[1], NameUse::EXISTING, options.path, problem) != 0) return -1;
  const std::string& name = options.path.name;
  const std::size_t dot = name.find('.');
  // Compares the three characters from the first dot on, so a name without a dot or with a shorter
  // ending such as ".C" is refused before the store is opened.
  if (dot == std::string::npos || name.compare(dot, SPREADSHEET_TYPE.size(), SPREADSHEET_TYPE) != 0) {
    return fail(problem, "'" + name + "' is no spreadsheet: export takes a name with .CA");
  }
  bool visicalc = false;
  // The flag is there only because offered_dos_name asks for it; its value is not used. The string
  // is built in the same expression as the view, so it holds its own copy of the characters.
  options.file = words.size() > 2 ? words[2] : std::string(offered_dos_name(name, visicalc).view());
  return 0;
}

// Runs after all options are read, as the bootstrap case depends on one of them. On success it has
// set the verb and whichever of path and file that verb uses.
int take_command(const std::vector<std::string>& words, Options& options, std::string& problem) {
  const VerbName<Verb>* const verb = find_verb(VERBS, words, problem);
  if (verb == nullptr) return -1;
  // The arguments without the command word itself; words must hold at least that word, or the
  // subtraction would wrap.
  const std::size_t count = words.size() - 1;
  options.verb = verb->verb;
  switch (options.verb) {
    case Verb::LS:
      // path.name stays empty, which stands for the main directory.
      if (count == 0) return 0;
      return parse_stored_name(words[1], NameUse::EXISTING, options.path.name, problem);
    case Verb::MKDIR:
    case Verb::RMDIR: return parse_stored_name(words[1], NameUse::SUBDIRECTORY, options.path.name, problem);
    case Verb::GET:
      if (parse_stored_path(words[1], NameUse::EXISTING, options.path, problem) != 0) return -1;
      // The default leaves the sub-directory out: "get WORK.SD/NOTES.DO" writes NOTES.DO where the
      // program was started.
      options.file = count > 1 ? words[2] : options.path.name;
      return 0;
    case Verb::RM: return parse_stored_path(words[1], NameUse::EXISTING, options.path, problem);
    case Verb::PUT: return take_put(words, options, problem);
    case Verb::EXPORT_SHEET: return take_export(words, options, problem);
    case Verb::INIT:
    case Verb::CHECK:
    case Verb::REPAIR: return 0;
    case Verb::MOUNT:
    case Verb::UMOUNT: options.file = words[1]; return 0;
    case Verb::BOOTSTRAP:
      options.file = words[1];
      // Program text and the Enter that starts the sending would both come from standard input, so
      // only a send without waiting can work. --now counts even when it follows FILE.
      if (options.file == "-" && !options.bootstrap.now)
        return fail(problem, "a bootstrap from standard input needs --now (Enter is read there)");
      return 0;
  }
  return 0;
}

}  // namespace

// Takes the arguments without the program's name. On -1 the options may be partly filled and are
// not to be used.
int parse_options(const std::vector<std::string>& arguments, Options& options, std::string& problem) {
  std::vector<std::string> words;
  bool options_end = false;
  std::string bootstrap_option;  // the first option of bootstrap given
  std::string mount_option;      // the first option of mount given
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // A lone "-" is a word, as it names standard input or output. After "--" everything is a word,
    // so "put -- -x.do" can name a host file that starts with a dash.
    if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
      words.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
      // Leaves before a command is asked for, so --help works alone; a wrong option before it is
      // still reported first.
      return 0;
    } else if (arg == "--version") {
      options.version = true;
      return 0;
    } else if (names_option(arg, "--store")) {
      // A missing value and an empty one are refused alike.
      options.store = option_value(arguments, i, "--store").value_or("");
      if (options.store.empty()) return fail(problem, "--store needs a directory");
    } else if (names_option(arg, "--max")) {
      if (parse_size(option_value(arguments, i, "--max").value_or(""), options.max_file_size) != 0)
        return fail(problem, "--max needs a number of bytes (0 to 65535)");
    } else if (arg == "-f" || arg == "--foreground" || arg == "--read-only") {
      (arg == "--read-only" ? options.read_only : options.foreground) = true;
      // The first one given is kept for the message, should the verb turn out not to be mount.
      if (mount_option.empty()) mount_option = arg;
    } else if (arg == "-o" || (arg.starts_with("-o") && arg.size() > 2)) {
      // Has to come before the next line, which steps on to the following argument without looking
      // whether there is one.
      if (arg == "-o" && i + 1 == arguments.size()) return fail(problem, "-o needs FUSE mount options");
      // "-o allow_other" and "-oallow_other" both add "allow_other"; a repeated -o adds to the
      // list instead of replacing it.
      options.fuse_options.push_back(arg == "-o" ? arguments[++i] : arg.substr(2));
      if (mount_option.empty()) mount_option = "-o";
    } else if (const int taken = take_bootstrap_option(arguments, i, options.bootstrap, problem); taken != 0) {
      // A negative result is an error in a bootstrap option; 0 means the argument is none of them,
      // and falls through to the unknown option below.
      if (taken < 0) return -1;
      // Cuts a value written with '=', so "--speed=1200" is named as "--speed" in the message;
      // without '=' the whole argument stays.
      if (bootstrap_option.empty()) bootstrap_option = arg.substr(0, arg.find('='));
    } else {
      return fail(problem, "unknown option '" + arg + "'");
    }
  }
  if (options.store.empty()) return fail(problem, "--store needs a directory");
  if (take_command(words, options, problem) != 0) return -1;
  // Needs the verb that take_command has just set. Without this check "ls --now" would be taken
  // and the option silently dropped.
  if (!bootstrap_option.empty() && options.verb != Verb::BOOTSTRAP)
    return fail(problem, bootstrap_option + " is an option of bootstrap");
  if (!mount_option.empty() && options.verb != Verb::MOUNT)
    return fail(problem, mount_option + " is an option of mount");
  return 0;
}

}  // namespace crate::store_tool
