/*
 * Starts the real programs for the tests and gathers what they write. ServerProcess puts a program
 * on a pseudo-terminal, where a reader thread running drain appends the output to screen_ under
 * mutex_ while the test's thread types keys, polls copies of that record and reaps the child
 * through running(). HeadlessProcess has no terminal: its child writes to two log files, which are
 * read again at each look. run_program, run_with_reader_gone and m100 instead block until the
 * program has ended and return its output and status together.
 */
#include "e2e/harness_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

namespace crate::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path program_path(std::string_view name) { return fs::path(CRATE_BIN_DIR) / name; }
fs::path source_path(std::string_view relative) { return fs::path(CRATE_SOURCE_DIR) / relative; }

TemporaryDirectory::TemporaryDirectory() : TemporaryDirectory(fs::temp_directory_path()) {}

TemporaryDirectory::TemporaryDirectory(const fs::path& under) {
  // mkdtemp replaces the six X's inside this string, so path_ can be taken only after the call.
  std::string pattern = (under / "crate-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // The error_code form keeps remove_all from throwing out of the destructor on a file system
  // error.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

namespace {

// The argument vector of execv: the program, then the arguments.
std::vector<char*> argument_vector(std::string& program, std::vector<std::string>& arguments) {
  // The pointers lead into the caller's strings, so both must stay alive and unchanged until execv
  // has run.
  std::vector<char*> argv{program.data()};
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

ServerProcess::ServerProcess(std::string_view program, const fs::path& directory,
                             const std::vector<std::string>& arguments, bool piped_input)
    : directory_(directory) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  std::string path = program_path(program).string();
  std::vector<std::string> copies(arguments);
  // Built before the fork: in a process with several threads, the child should call only
  // async-signal-safe functions until execv, which rules out allocating there.
  const std::vector<char*> argv = argument_vector(path, copies);
  int input[2] = {-1, -1};
  if (piped_input && pipe(input) != 0) std::abort();
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    if (piped_input) {
      dup2(input[0], 0);
      close(input[0]);
      // If the child kept this writing end, its own standard input would never come to an end
      // after end_input.
      close(input[1]);
    }
    // _exit skips the exit handlers and stdio buffers copied from the test process. Status 126
    // means the directory could not be entered, 127 that the program could not be started.
    if (chdir(directory.c_str()) != 0) _exit(126);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  if (piped_input) {
    close(input[0]);
    input_ = input[1];
  }
  // Started last, because drain reads master_ from its first round.
  reader_ = std::thread([this] { drain(); });
}

// The order matters. The program is ended while the reader still runs, since wait_exit waits for
// the reader to set console_closed_; the reader is joined before master_ is closed, so that it
// never polls a closed descriptor.
ServerProcess::~ServerProcess() {
  if (running()) {
    kill(pid_, SIGTERM);
    if (wait_exit(5s) == -1) kill_now();
  }
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (master_ >= 0) close(master_);
  if (input_ >= 0) close(input_);
}

void ServerProcess::drain() {
  char buffer[4096];
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stop_ even when the program writes nothing.
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      const auto now = std::chrono::steady_clock::now();
      const std::lock_guard<std::mutex> lock(mutex_);
      screen_.append(buffer, static_cast<std::size_t>(n));
      // Each entry holds the record's length after a chunk, not the chunk's own: chunks of 10 and
      // 5 bytes give 10 and 15. arrival_of relies on these rising lengths.
      arrivals_.emplace_back(screen_.size(), now);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      console_closed_ = true;  // the server ended and all it wrote has been read
      // After a hang-up poll returns at once, so without this pause the loop would spin until
      // stop_ is set.
      std::this_thread::sleep_for(20ms);
    }
  }
}

bool ServerProcess::wait_for_link(std::string_view link, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ignored;
    // Both signs are needed, the link and the text. is_symlink looks at the link itself, so its
    // target need not exist.
    if (fs::is_symlink(directory_ / link, ignored) && screen().find("Awaiting Command") != std::string::npos) {
      return true;
    }
    if (!running()) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

namespace {

// Polls until done() holds; false when the limit passes first.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

// Searches the whole record since the start or the last clear_screen_record, so a text that came
// earlier satisfies it at once.
bool ServerProcess::wait_for_screen(std::string_view text, std::chrono::milliseconds limit) {
  return wait_until([&] { return screen().find(text) != std::string::npos; }, limit);
}

std::string ServerProcess::screen() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return screen_;
}

void ServerProcess::clear_screen_record() {
  const std::lock_guard<std::mutex> lock(mutex_);
  screen_.clear();
  // Cleared along with screen_, because the recorded lengths count from the beginning of that
  // string.
  arrivals_.clear();
}

std::optional<std::chrono::steady_clock::time_point> ServerProcess::arrival_of(std::string_view text,
                                                                               std::chrono::milliseconds limit) {
  if (!wait_for_screen(text, limit)) return std::nullopt;
  const std::lock_guard<std::mutex> lock(mutex_);
  // The text has arrived when its last byte has. With recorded lengths 10 and 25, a text of 5
  // bytes found at position 8 ends at 13, so the second chunk's time is given.
  const std::size_t end = screen_.find(text) + text.size();
  for (const auto& [size, time] : arrivals_) {
    if (size >= end) return time;
  }
  return std::nullopt;
}

// Sends single bytes 5 ms apart, so a multi-byte character reaches the terminal in pieces too. A
// failed write drops the remaining keys silently.
void ServerProcess::type(std::string_view keys) {
  for (const char c : keys) {
    if (write(master_, &c, 1) != 1) return;
    std::this_thread::sleep_for(5ms);
  }
}

void ServerProcess::end_input(std::string_view keys) {
  if (input_ < 0) return;
  if (write(input_, keys.data(), keys.size()) < 0) std::abort();  // a few bytes fit the pipe at once
  // Closing the writing end is what makes the program read end of input once it has taken the
  // keys; a second call does nothing, as input_ is then -1.
  close(input_);
  input_ = -1;
}

bool ServerProcess::running() {
  if (ended_) return false;
  int status = 0;
  // A successful waitpid reaps the child, which can be done only once, so ended_ and status_ keep
  // the result for later calls. Death by a signal is given as 128 plus its number: 143 for SIGTERM
  // (15).
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    ended_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// The status comes once the reader has also taken the program's last output,
// so that screen() then holds all of it.
int ServerProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!running() && console_closed_) return status_;
    std::this_thread::sleep_for(10ms);
  }
  // Reached when the limit passes. A program that has ended still gives its status here, even if
  // the reader has not seen the console close; -1 means that it runs on.
  return running() ? -1 : status_;
}

bool ServerProcess::console_is_cooked() const {
  termios mode{};
  // On Linux the master side reports the modes of the terminal itself, so this sees what the
  // program has set.
  if (tcgetattr(master_, &mode) != 0) return false;
  return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
}

void ServerProcess::kill_now() {
  if (!running()) return;
  kill(pid_, SIGKILL);
  wait_exit(5s);
}

HeadlessProcess::HeadlessProcess(std::string_view program, const fs::path& directory, const fs::path& logs,
                                 const std::vector<std::string>& arguments)
    : out_(logs / "out.log"), err_(logs / "err.log") {
  std::string path = program_path(program).string();
  std::vector<std::string> copies(arguments);
  const std::vector<char*> argv = argument_vector(path, copies);
  const std::string out = out_.string();
  const std::string err = err_.string();
  pid_ = fork();
  if (pid_ == 0) {
    setsid();                  // no controlling terminal
    // An ignored signal stays ignored across execv, so the default has to be restored here.
    signal(SIGPIPE, SIG_DFL);  // as a shell starts a program
    const int in = open("/dev/null", O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out_fd < 0 || err_fd < 0) _exit(125);
    dup2(in, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // Comes after the logs are opened, so that a relative log path is resolved against the test's
    // directory and not the program's.
    if (chdir(directory.c_str()) != 0) _exit(126);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
}

HeadlessProcess::~HeadlessProcess() {
  // stop gives -1 when its limit passes with the child still there. SIGKILL cannot be caught, so
  // the waitpid without a limit is then enough.
  if (pid_ > 0 && stop() == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool HeadlessProcess::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
  return wait_until([&] { return out().find(text) != std::string::npos; }, limit);
}

// Gives an empty string while the child has not yet created the file, so polling may begin
// straight after the start.
std::string HeadlessProcess::out() const { return read_file(out_); }
std::string HeadlessProcess::err() const { return read_file(err_); }

int HeadlessProcess::stop(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return status_of_stopped_;
  kill(pid_, SIGTERM);
  return wait_exit(limit);
}

int HeadlessProcess::wait_exit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return status_of_stopped_;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Marks the child as reaped: later calls of stop and wait_exit return the kept status and
      // send no signal to a process number that may have been reused.
      pid_ = -1;
      status_of_stopped_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_of_stopped_;
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

namespace {

// Reads both pipes to their ends without letting either fill up.
void collect(int out_fd, int err_fd, ProgramRun& run) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  // Counts the streams still to be read. poll passes over a negative descriptor, which serves both
  // for an output whose reader is gone and for a stream that has ended.
  int open = (out_fd >= 0 ? 1 : 0) + (err_fd >= 0 ? 1 : 0);
  char buffer[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN, because a hang-up may come alone; the read then
      // returns 0 and ends the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Runs a program as run_program says; with reader_gone, its standard output
// is a pipe whose reading end is closed before it starts, and it starts with
// SIGPIPE at its default, as a shell leaves it.
ProgramRun run_and_collect(const fs::path& program, const std::vector<std::string>& arguments,
                           const fs::path& directory, std::string_view input, bool reader_gone) {
  std::string path = program.string();
  std::vector<std::string> copies(arguments);
  const std::vector<char*> argv = argument_vector(path, copies);
  int out[2];
  int err[2];
  int in[2];
  // Close-on-exec, so that a program started at the same time from another
  // thread never holds this one's pipes open (dup2 clears the flag).
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) std::abort();
  if (reader_gone) {
    close(out[0]);
    // The -1 tells the child's closing loop, collect and the last close to leave this end alone.
    out[0] = -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) close(fd);
    }
    if (reader_gone) signal(SIGPIPE, SIG_DFL);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop the child's ends: while it held a writing end itself, collect would never
  // see that stream finish.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Input goes in from a thread of its own, because an input larger than the pipe could block the
  // writer while the program is blocked on output that nobody reads yet. Closing the descriptor
  // gives the program its end of input, at once when the input is empty.
  std::thread feeder([fd = in[1], data = std::string(input)] {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  ProgramRun run;
  collect(out[0], err[0], run);
  feeder.join();
  if (out[0] >= 0) close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Unlike the process classes, a death by signal gives status -1 here, with the number in
  // run.signal.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

}  // namespace

ProgramRun run_program(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& directory,
                       std::string_view input) {
  return run_and_collect(program, arguments, directory, input, false);
}

ProgramRun run_with_reader_gone(const fs::path& program, const std::vector<std::string>& arguments,
                                const fs::path& directory) {
  return run_and_collect(program, arguments, directory, {}, true);
}

ProgramRun m100(const fs::path& directory, const std::vector<std::string>& arguments) {
  std::vector<std::string> all{"--timeout", "300"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return run_program(program_path("m100"), all, directory);
}

void put_line_config(const fs::path& directory) { fs::copy_file(source_path("data/CTRL.MDM"), directory / "CTRL.MDM"); }

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content; the stream is flushed and closed on return, so a program started
// next sees all the bytes.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace crate::e2e
