// The files that the servers read in a store directory at start, besides the
// store: CTRL.MDM (crate3-com1 and crate3-com2) and IBMPC.D (crate1), each
// checked as the servers read it. Works through Files, so on any directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace crate {
class Files;
}

namespace crate::store_tool {

// What is wrong with CTRL.MDM as the V3.0 servers read it (take_line_config):
// "CTRL.MDM: ..." with the servers' message and why, or nullopt when they
// take it.
std::optional<std::string> line_config_problem(Files& files);

// What is wrong with IBMPC.D as crate1 loads it (at least 512 bytes), or
// nullopt when it loads.
std::optional<std::string> terminal_definition_problem(Files& files);

// One line of what the check of these files found.
struct ServerFileFinding {
  std::string text;
  // A missing IBMPC.D only keeps crate1 from starting on a store that the
  // V3.0 servers serve: it is told, but is nothing wrong.
  bool wrong = true;
};

// Both files, in that order: one finding for each that the servers cannot take.
std::vector<ServerFileFinding> server_file_findings(Files& files);

}  // namespace crate::store_tool
