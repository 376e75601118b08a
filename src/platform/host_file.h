// Whole host files by path, for the command-line tools that move files
// between the host and the store (m100, crate-store). "-" is standard input
// or standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crate {

// Reads a whole host file ("-": standard input). 0, or -1 with the reason.
int read_host_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);
// Writes a whole host file ("-": standard output); an existing file is only
// replaced once the new one is complete. 0, or -1 with the reason.
int write_host_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace crate
