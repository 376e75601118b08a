// The command line of m100.
#pragma once

#include <chrono>
#include <string>

#include "m100/client.h"

namespace crate::m100 {

enum class Verb { dir, save, load, kill, size, cd };

struct Command {
  Verb verb = Verb::dir;
  std::string name;  // the stored name (or directory name for cd)
  std::string file;  // the host file of save and load; "-" is stdin or stdout
};

struct Options {
  std::string line = "COM1";
  std::chrono::milliseconds cycle{1000};  // one wait for a byte
  int tries = DEFAULT_TRIES;
  bool help = false;
  bool time = false;  // print the exchange's duration to standard error
  bool verify = false;  // check a save by loading it back, a load by loading it twice
  std::string trace;    // --trace FILE: every packet both ways; "-" standard error; empty: none
  Command command;
};

extern const char* const USAGE;

// Gives 0, or -1 with what is wrong in problem.
int parse_options(int argc, char** argv, Options& options, std::string& problem);

// The stored name that a host file gets by default: its base name in upper case.
std::string default_stored_name(const std::string& path);

}  // namespace crate::m100
