// The programs' output when its reader goes away (`crate3-com1 | head -1`,
// `crate-store ls | head -1`, a viewer closed, a connection dropped).
//
// SIGPIPE is ignored, so that a write to a pipe or socket with no reader
// fails with EPIPE instead of ending the program: a server tells the failure
// of its log once and goes on serving (log_file_posix), and a command-line
// tool reports its lost output and ends with status 1.
#pragma once

#include <string>
#include <string_view>

namespace crate {

// Sets SIGPIPE to be ignored for the whole program (and for the processes it
// forks).
void ignore_broken_pipe();

// Writes out what standard output (C stdio and std::cout) holds; empty when
// everything written to it arrived, else why not ("cannot write standard
// output: Broken pipe").
std::string standard_output_failure();

// A tool's exit status once its work gave status: a run that succeeded but
// whose standard output was lost gives 1, after "PROGRAM: cannot write
// standard output: REASON" on standard error (a run that failed has told
// why already and keeps its status).
int exit_status_with_output(std::string_view program, int status);

}  // namespace crate
