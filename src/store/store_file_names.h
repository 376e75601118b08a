// The names of the files that a store directory holds besides the Model 100's
// files: the directory and data files themselves, and the two files the
// servers read at start, and the list of every name that a program writing
// into a store directory (the utility's copy out, m100's load, crate-store's
// get) keeps clear of. Pure logic.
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

// The one list of the names that a copy out into a directory holding a
// store never takes (the utility's, m100 load's, crate-store get's): true
// for a host name, in any letter case, of a file of the store or of its
// servers (is_store_directory_file), or of an entry a server makes beside
// them (platform/server_entry_names.h: COM1, COM2, .COM1.owner,
// .COM2.owner, the temporary files of the store's writes).
bool is_store_directory_entry(std::string_view host_name);

}  // namespace crate
