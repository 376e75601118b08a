// What the long runs of bench/ share: programs started in the background,
// files and store images, seeded test files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "e2e/harness_posix.h"

namespace crate::bench {

// A program running in the background, its standard error kept in a file.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& directory, const std::filesystem::path& error_file);
  ~BackgroundProcess();
  // SIGTERM, then waits for the end; the exit status (-1 when it had to be killed).
  int stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Waits until path exists (as a link or a file); false after the limit.
bool wait_for_path(const std::filesystem::path& path, std::chrono::milliseconds limit);

double seconds_since(std::chrono::steady_clock::time_point start);

// Every ordinary file of a directory and its bytes (links and the store's
// lock file left out).
using Image = std::map<std::string, std::string>;
Image image_of(const std::filesystem::path& directory);
// The names that differ between two images, for a report.
std::string difference(const Image& before, const Image& after);

// A Model 100 text file of `size` bytes: lines ending in CR LF.
std::string text_file(std::size_t size, std::mt19937_64& random);
// `size` random bytes.
std::string binary_file(std::size_t size, std::mt19937_64& random);

// The CPU time (user + system) of a process in clock ticks, and its resident
// and peak resident memory in kB; nullopt when it is gone.
struct ProcessUsage {
  long long cpu_ticks = 0;
  long long rss_kb = 0;
  long long peak_rss_kb = 0;
};
std::optional<ProcessUsage> usage_of(pid_t pid);
long long ticks_per_second();
// The times the process's threads have been switched to so far (voluntary
// and involuntary context switches, summed over its threads): each wake-up
// of a waiting program counts one. nullopt when it is gone.
std::optional<long long> context_switches_of(pid_t pid);

// C-Kermit, for figures beside CRATE's: a script run by one C-Kermit that
// connects to a C-Kermit server working in area/server (on a pseudo-terminal
// of its own), both with the settings closest to the Model 100's.
struct KermitSession {
  std::filesystem::path program;
  std::filesystem::path area;
  std::string script;  // the commands so far
};
// The C-Kermit program, or an empty path when none is installed.
std::filesystem::path kermit_program();
// Writes area/common.ksc, the C-Kermit settings closest to the Model 100's
// (for both sides), and gives its path.
std::filesystem::path write_kermit_settings(const std::filesystem::path& area);
// Makes area/server and starts the script; false, with the reason in note,
// when C-Kermit is not installed.
bool start_kermit_session(const std::filesystem::path& area, KermitSession& session, std::string& note);
// Ends the script (the server finishes) and runs it in area; its output.
e2e::ProgramRun run_kermit_session(KermitSession& session);

}  // namespace crate::bench

namespace crate::bench {

// Runs work(0) .. work(count - 1) each in a child process of its own, all at
// once, and gives what each returned, in order. Call it before any thread is
// started: the children are plain forks.
std::vector<std::string> run_in_children(int count, const std::function<std::string(int)>& work);

}  // namespace crate::bench
