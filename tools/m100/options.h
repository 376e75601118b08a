// The command line of m100, and the rules for the names it sends.
//
// Stored names go out as the Model 100 sends them: in upper case, 1 to 9
// printable characters. A save goes only under a name that a load can read
// back (a '.' followed by D, B or C), cd only to a sub-directory (".SD").
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "m100/client.h"
#include "platform/network_address_posix.h"
#include "store/stored_names.h"

namespace crate::m100 {

enum class Verb { DIR, SAVE, LOAD, KILL, SIZE, CD };

// The largest file that the V3.0 server holds (crate1 holds 24576: --max).
inline constexpr std::size_t DEFAULT_MAX_FILE_SIZE = 29500;

// One file of a save or a load: the host file and its stored name. In a run
// of several files, one whose name is refused stays in the list with the
// reason: it is told and left out, and the others are moved.
struct FileItem {
  FileItem() = default;
  FileItem(std::string file_, std::string name_, std::string refused_ = {})
      : file(std::move(file_)), name(std::move(name_)), refused(std::move(refused_)) {}

  std::string file;  // "-" is standard input or standard output
  std::string name;
  std::string refused;  // why the name is refused; empty when it may be sent
  bool operator==(const FileItem&) const = default;
};

struct Command {
  Verb verb = Verb::DIR;
  std::string name;             // kill, size, cd: the stored (or directory) name
  std::vector<FileItem> files;  // save, load: each file its own transfer, in order
};

struct Options {
  std::string line = "COM1";
  bool line_given = false;                // --line: not the COM1 link of a server in this directory
  std::chrono::milliseconds cycle{1000};  // one wait for a byte
  int tries = DEFAULT_TRIES;
  std::size_t max_file_size = DEFAULT_MAX_FILE_SIZE;
  int block_check = BLOCK_CHECK_3;  // asked for; 1 speaks as the Model 100
  bool help = false;
  bool version = false;
  bool time = false;    // print the exchange's duration to standard error
  bool verify = false;  // check a save by loading it back, a load by loading it twice
  std::string trace;    // --trace FILE: every packet both ways; "-" standard error; empty: none
  // --connect HOST:PORT: a server's --listen over TCP instead of a line.
  std::optional<ListenAddress> connect;
  bool telnet = false;  // --telnet: speak telnet on the connection, as a Wi-Fi modem does
  // --cd NAME.SD: select (or make) this sub-directory first, in the same
  // exchange (over a connection, a selection lasts as long as it).
  std::string cd_first;
  Command command;
};

extern const char* const USAGE;

// Gives 0, or -1 with what is wrong in problem.
int parse_options(int argc, char** argv, Options& options, std::string& problem);

// What is wrong with a stored name for the verb (already in upper case), or
// nullopt when it may be sent (stored_name_problem: a save's is loadable, a
// cd's a sub-directory).
std::optional<std::string> name_problem(Verb verb, std::string_view name);

}  // namespace crate::m100
