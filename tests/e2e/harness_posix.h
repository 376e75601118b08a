// End-to-end harness: runs a real server in a temporary store directory with
// its console on a pseudo-terminal (read by a thread, typed into by the
// test), and runs m100 against the COM1 link the server publishes there.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace crate::e2e {

std::filesystem::path program_path(std::string_view name);  // in the build directory
std::filesystem::path source_path(std::string_view relative);

// A fresh directory under the system's temporary directory, removed at the end.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  // One under the directory given instead.
  explicit TemporaryDirectory(const std::filesystem::path& under);
  ~TemporaryDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ServerProcess {
 public:
  // Starts `program` with `arguments` in `directory`, its console a
  // pseudo-terminal of 80x25. With piped_input, standard input is instead a
  // pipe (the output stays the pseudo-terminal), fed by end_input.
  ServerProcess(std::string_view program, const std::filesystem::path& directory,
                const std::vector<std::string>& arguments = {}, bool piped_input = false);
  ~ServerProcess();

  // Waits until the server has published its COM link; false on a time-out
  // or when the server ended.
  bool wait_for_link(std::string_view link = "COM1", std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits until the console output so far holds text.
  bool wait_for_screen(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Everything written to the console so far.
  std::string screen() const;
  void clear_screen_record();
  // The moment the console output that completed text was read from the
  // terminal (not when a wait noticed it); nullopt when text did not come
  // within limit.
  std::optional<std::chrono::steady_clock::time_point> arrival_of(
      std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Types keys at the console.
  void type(std::string_view keys);
  // With piped_input: writes keys into the pipe and closes it, so that the
  // console's input ends after them (as `printf + | crate3-com1` does).
  void end_input(std::string_view keys);
  // Waits for the server to end; its exit status, or -1 on a time-out.
  int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Ends the server at once, without cleanup (SIGKILL).
  void kill_now();
  bool running();
  pid_t pid() const { return pid_; }
  // True while the console is in canonical mode with echo, as a shell leaves it.
  bool console_is_cooked() const;

 private:
  void drain();

  pid_t pid_ = -1;
  int master_ = -1;
  int input_ = -1;  // the pipe's writing end, with piped_input
  int status_ = -1;
  bool ended_ = false;
  std::filesystem::path directory_;
  mutable std::mutex mutex_;
  std::string screen_;
  // For each piece read: the length of screen_ with it, and when it came.
  std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> arrivals_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> console_closed_{false};  // the reader has read everything the program wrote
  std::thread reader_;
};

// A program started with arguments in a directory with no terminal at all:
// standard input /dev/null, standard output and standard error into files
// (out.log and err.log in `logs`). Ended with SIGTERM when it goes away.
class HeadlessProcess {
 public:
  HeadlessProcess(std::string_view program, const std::filesystem::path& directory, const std::filesystem::path& logs,
                  const std::vector<std::string>& arguments = {});
  ~HeadlessProcess();

  // Waits until standard output holds text; false on a time-out.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::string out() const;
  std::string err() const;
  // Sends SIGTERM and waits for the end; the exit status, 128 + the signal
  // when a signal ended it, -1 on a time-out.
  int stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits for the program to end by itself; its status as stop gives it.
  int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_of_stopped_ = -1;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

struct ProgramRun {
  int status = -1;  // exit status; -1 when it did not end normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// Runs a program with arguments in `directory` and collects its output.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory, std::string_view input = {});

// Runs a program whose standard output is a pipe that nobody reads any more
// (its reader gone, as `| head -c1` leaves it once it has its byte), with
// SIGPIPE at its default as a shell leaves it; collects its standard error.
ProgramRun run_with_reader_gone(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                const std::filesystem::path& directory);

// m100 in the store directory, with a short byte wait.
ProgramRun m100(const std::filesystem::path& directory, const std::vector<std::string>& arguments);

// Puts the sample CTRL.MDM (9600 bit/s, a direct line) into a store directory.
void put_line_config(const std::filesystem::path& directory);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace crate::e2e
