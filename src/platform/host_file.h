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
// Writes a whole host file ("-": standard output), as cp and curl -o write
// one (file_replacement_posix.h): a symbolic link is followed and the file
// it leads to written (a link that leads nowhere: that file made); a
// regular file (or none) is replaced only once the new one is complete, so
// that it is whole or untouched; anything else (a device, a FIFO,
// /dev/stdout) is written into as it is, and a short write there is an
// error ("/dev/full: No space left on device"). 0, or -1 with the reason.
int write_host_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// The file that write_host_file(path) changes: path itself, or, when path is
// a symbolic link, where its links lead (the path made of their texts),
// whether that file is there or not. path itself when nothing can be told
// or it leads to no file to replace.
std::string host_file_target(const std::string& path);

// For a tool whose standard output may be a pipe that its reader closes
// early (crate-store get NAME - | head -c1), or a server whose log may be
// (crate3-com1 | head -1): from here on a write there fails with EPIPE and
// is told as any failed write is, rather than the signal SIGPIPE ending the
// program with nothing said.
void take_broken_pipes_as_errors();

// Flushes standard output at the end of a tool's run: 0, or -1 with
// "cannot write standard output: REASON" when anything written there failed.
int flush_standard_output(std::string& error);

}  // namespace crate
