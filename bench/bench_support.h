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

// C-Kermit, for figures beside CRATE's. Both sides of a comparison get the
// same settings: window 1, no repeat counts, long packets, streaming or
// attributes, every control character prefixed, eighth-bit prefix by parity
// space, binary files taken as they are, and these:
struct KermitProtocol {
  int block_check = 1;
  // Both sides' SET SEND and SET RECEIVE PACKET-LENGTH. C-Kermit fills a
  // data packet as if the block check were not part of that length, so its
  // packets reach packet_length + the check's characters (kermit_packet_length).
  int packet_length = 94;
  int timeout_seconds = 2;  // a fixed wait for each packet, on both sides
  // As m100 --tries counts them: a packet is sent tries + 1 times before a
  // side gives up (C-Kermit's SET RETRY tries - 1); 0 leaves C-Kermit's own limit.
  int tries = 0;
};
// The packet length to give C-Kermit so that its packets are as long as a
// Kermit packet may be, 94 characters after the length field, with the
// block check counted: 94 less the check's characters (91 for check 3). At
// 92 to 94 with check 3 its longest data packets would say a length of 95,
// which no length character can (0x7F, DEL); the receiving C-Kermit drops
// them and every resend, and the transfer is given up however clean the line.
int kermit_packet_length(int block_check);

// A script run by one C-Kermit that connects to a C-Kermit server working in
// area/server (on a pseudo-terminal of its own), both with the settings
// closest to the Model 100's.
struct KermitSession {
  std::filesystem::path program;
  std::filesystem::path area;
  std::string script;  // the commands so far
};
// The C-Kermit program, or an empty path when none is installed.
std::filesystem::path kermit_program();
// Writes area/common.ksc, the C-Kermit settings for both sides, and gives its path.
std::filesystem::path write_kermit_settings(const std::filesystem::path& area, const KermitProtocol& protocol = {});
// The arguments that make C-Kermit a server on the device `line` (a
// pseudo-terminal that a relay publishes), with the settings file, working in
// directory; `commands` (C-Kermit commands separated by commas) come just
// before it starts serving.
std::vector<std::string> kermit_server_arguments(const std::filesystem::path& settings,
                                                 const std::filesystem::path& line,
                                                 const std::filesystem::path& directory,
                                                 const std::string& commands = {});
// One C-Kermit client run on the device `line`: the settings file, then
// `transfer` (such as "send FILE NAME" or "get /as-name:FILE NAME") in
// directory. Its exit status is the transfer's (0: it succeeded); seconds is
// the transfer's time by C-Kermit's own clock, without the program's start
// (-1 when it gave none).
struct KermitTransfer {
  int status = -1;
  double seconds = -1;
  std::string output;
};
KermitTransfer run_kermit_transfer(const std::filesystem::path& program, const std::filesystem::path& settings,
                                   const std::filesystem::path& line, const std::filesystem::path& directory,
                                   const std::string& transfer);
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
