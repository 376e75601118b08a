// The names of the files that a store directory holds besides the Model 100's
// files: the directory and data files themselves, and the two files the
// servers read at start. Every program that writes into a store directory
// (the utility's copy out, m100's load, crate-store's get) keeps clear of
// them. Pure logic.
#pragma once

#include <string_view>

namespace crate {

// The line configuration file that the V3.0 servers read at start.
inline constexpr std::string_view LINE_CONFIG_NAME = "CTRL.MDM";
// The terminal definition that crate1 reads at start, and its size: a
// shorter file is no definition.
inline constexpr std::string_view TERMINAL_DEFINITION_FILE = "IBMPC.D";
inline constexpr int TERMINAL_DEFINITION_SIZE = 512;

// True for the canonical (upper-case) name of a file of the store or of the
// programs that serve it (DIRY?.DSK, FILE??.DSK, CTRL.MDM, IBMPC.D).
bool is_store_directory_file(std::string_view name);

}  // namespace crate
