/*
 * Starts programs as child processes, measures them by the steady clock and by /proc, makes seeded
 * test files and writes the command scripts that drive C-Kermit. A C-Kermit session goes through
 * three hands: start_kermit_session writes the settings file and the script's first commands, the
 * caller appends its own to session.script, and run_kermit_session closes the script and runs it.
 * run_kermit_transfer and kermit_server_arguments instead put everything on one command line, for
 * a line that already exists.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "bench_support.h"
#include "e2e/harness_posix.h"

namespace crate::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns without waiting for the exec, so a start that fails is seen only later, as status 126
// (directory) or 127 (program) from stop().
BackgroundProcess::BackgroundProcess(const fs::path& program, const std::vector<std::string>& arguments,
                                     const fs::path& directory, const fs::path& error_file) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers lead into words, which must not change from here on. All of this is built before
  // the fork, so that the child has little left to do but system calls.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    // Opened before the chdir, so a relative error_file counts from the parent's directory, while
    // a relative program path counts from the new one.
    const int err = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    if (::chdir(directory.c_str()) != 0) _exit(126);
    ::execv(argv[0], argv.data());
    // _exit, not exit: the child must not flush the stdio buffers or run the exit handlers it
    // copied from the parent.
    _exit(127);
  }
}

BackgroundProcess::~BackgroundProcess() { stop(); }

int BackgroundProcess::stop() {
  // kill() with -1 or 0 would signal many processes, not one. This also makes a second stop(),
  // such as the destructor's, do nothing.
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // 500 polls of 10 ms give the program about 5 seconds to end before SIGKILL.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A program that SIGTERM itself ended has no exit status and gives -1 too.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

bool wait_for_path(const fs::path& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ignored;
    // symlink_status does not follow the link, so one whose target is missing counts as there.
    if (fs::exists(fs::symlink_status(path, ignored))) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Image image_of(const fs::path& directory) {
  Image image;
  for (const auto& entry : fs::directory_iterator(directory)) {
    // is_regular_file follows links, so links have to be ruled out first.
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    image[entry.path().filename().string()] = e2e::read_file(entry.path());
  }
  return image;
}

// Marks each name: - gone, ~ other bytes, + new. From {A, B} to {B changed, C} it gives " -A ~B
// +C"; equal images give an empty string.
std::string difference(const Image& before, const Image& after) {
  std::string names;
  for (const auto& [name, bytes] : before) {
    const auto other = after.find(name);
    if (other == after.end()) names += " -" + name;
    else if (other->second != bytes)
      names += " ~" + name;
  }
  for (const auto& [name, bytes] : after) {
    if (before.find(name) == before.end()) names += " +" + name;
  }
  return names;
}

std::string text_file(std::size_t size, std::mt19937_64& random) {
  static const char* const WORDS[] = {"the", "Model", "100", "files", "store",  "line", "CRATE", "of",      "a",
                                      "and", "disk",  "PC",  "sends", "packet", "TEXT", "BASIC", "(10,20)", "total:"};
  std::string text;
  std::size_t column = 0;
  while (text.size() < size) {
    const char* word = WORDS[random() % std::size(WORDS)];
    text += word;
    column += std::char_traits<char>::length(word);
    // The limit, 40 to 69, is drawn anew after each word. A full line is thus 41 to 77 characters
    // long: at most 69 and a space, then the longest word, of 7.
    if (column > 40 + random() % 30) {
      text += "\r\n";
      column = 0;
    } else {
      text += ' ';
      ++column;
    }
  }
  // The loop runs past size by up to a word and its ending; the cut may fall inside a word or
  // between CR and LF.
  text.resize(size);
  return text;
}

std::string binary_file(std::size_t size, std::mt19937_64& random) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

fs::path kermit_program() {
  for (const char* candidate : {"/usr/bin/kermit", "/usr/local/bin/kermit", "/bin/kermit"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return {};
}

// Check 1 gives 93; a value outside 1 to 3 counts as the nearest of them.
int kermit_packet_length(int block_check) {
  constexpr int LONGEST = 94;  // the most a length character can say, tochar(94) = '~'
  return LONGEST - std::clamp(block_check, 1, 3);
}

// Both sides take this one file, which keeps their settings equal. With tries 3 it says "set retry
// 2", which makes 4 sends of a packet.
fs::path write_kermit_settings(const fs::path& area, const KermitProtocol& protocol) {
  const fs::path settings = area / "common.ksc";
  const std::string length = std::to_string(protocol.packet_length);
  const std::string timeout = std::to_string(protocol.timeout_seconds);
  std::string text = "set protocol kermit {} {} {}\nset receive packet-length " + length + "\nset send packet-length " +
                     length + "\nset block-check " + std::to_string(protocol.block_check) +
                     "\nset window 1\nset repeat counts off\nset streaming off\n"
                     "set attributes off\nset prefixing all\nset parity space\nset file type binary\n"
                     "set transfer mode manual\nset file names literal\nset file collision overwrite\n"
                     "set file incomplete discard\nset receive timeout " +
                     timeout + "\nset send timeout " + timeout + " fixed\nset transfer display none\nset quiet on\n";
  // C-Kermit sends a packet SET RETRY + 2 times in all.
  if (protocol.tries > 0) text += "set retry " + std::to_string(std::max(1, protocol.tries - 1)) + "\n";
  e2e::write_file(settings, text);
  return settings;
}

// The commands travel as one argument split at commas, so no path may hold a comma. The settings
// and the line are named before the cd, so relative ones count from the starting directory.
std::vector<std::string> kermit_server_arguments(const fs::path& settings, const fs::path& line,
                                                 const fs::path& directory, const std::string& commands) {
  return {"-Y", "-q", "-C",
          "take " + settings.string() + ", set line " + line.string() + ", set carrier-watch off, cd " +
              directory.string() + ", " + (commands.empty() ? "" : commands + ", ") + "server"};
}

// The status is saved right after the transfer, before another command can change it, and becomes
// the exit status.
KermitTransfer run_kermit_transfer(const fs::path& program, const fs::path& settings, const fs::path& line,
                                   const fs::path& directory, const std::string& transfer) {
  const e2e::ProgramRun run = e2e::run_program(
      program,
      {"-Y", "-q", "-C",
       "take " + settings.string() + ", set line " + line.string() + ", set carrier-watch off, cd " +
           directory.string() + ", .t0 := \\v(ftime), " + transfer +
           ", .s := \\v(status), .t1 := \\v(ftime), echo TIME \\ffpsubtract(\\m(t1),\\m(t0)), exit \\m(s)"},
      directory);
  KermitTransfer result{run.status, -1, run.out + run.err};
  const std::size_t at = run.out.find("TIME ");
  // With no TIME line, or no number after it, seconds stays -1.
  if (at != std::string::npos) std::sscanf(run.out.c_str() + at, "TIME %lf", &result.seconds);
  return result;
}

// Replaces the whole session, so commands are added only afterwards. area should be an absolute
// path, since the script runs inside it. The msleep gives the server time to start.
bool start_kermit_session(const fs::path& area, KermitSession& session, std::string& note) {
  session = KermitSession{kermit_program(), area, {}};
  if (session.program.empty()) {
    note = "C-Kermit columns skipped: no kermit program (Debian: apt-get install ckermit)";
    return false;
  }
  fs::create_directories(area / "server");
  const fs::path settings = write_kermit_settings(area);
  session.script = "take " + settings.string() + "\n" + "set host /pty " + session.program.string() +
                   " -Y -q -C \"take " + settings.string() + ", cd " + (area / "server").string() +
                   ", server\"\nmsleep 300\n";
  return true;
}

// Appends the ending to the script, so call it once for each started session.
e2e::ProgramRun run_kermit_session(KermitSession& session) {
  session.script += "finish\nexit\n";
  e2e::write_file(session.area / "run.ksc", session.script);
  return e2e::run_program(session.program, {"-Y", "-C", "take " + (session.area / "run.ksc").string()}, session.area);
}

// Turns cpu_ticks into seconds: 250 ticks at 100 a second are 2.5 s.
long long ticks_per_second() { return ::sysconf(_SC_CLK_TCK); }

std::optional<ProcessUsage> usage_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The fields after the command name, which is in parentheses.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  // The name may hold spaces and parentheses itself, hence the search for the last one. values[0]
  // is the state, field 3 of the line, so fields 14 and 15 are values[11] and values[12].
  std::vector<std::string> values{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
  if (values.size() < 13) return std::nullopt;
  ProcessUsage usage;
  usage.cpu_ticks = std::stoll(values[11]) + std::stoll(values[12]);  // utime, stime
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // A process without these lines, such as one that has just ended, keeps 0 for its memory.
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) usage.rss_kb = std::stoll(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) usage.peak_rss_kb = std::stoll(line.substr(6));
  }
  return usage;
}

// Only threads alive now are listed: one that ends takes its count along, so a later figure can be
// lower.
std::optional<long long> context_switches_of(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  long long switches = 0;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // Matched at the line's start, so the first name does not also match the nonvoluntary line.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        switches += std::stoll(line.substr(line.find(':') + 1));
        any = true;
      }
    }
  }
  if (error || !any) return std::nullopt;
  return switches;
}

}  // namespace crate::bench

namespace crate::bench {

// All children are forked before the first result is read. One with a result larger than its pipe
// holds waits in write until its turn comes.
std::vector<std::string> run_in_children(int count, const std::function<std::string(int)>& work) {
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < count; ++i) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) std::abort();  // programs the child starts must not hold it
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(channel[0]);
      const std::string result = work(i);
      std::size_t done = 0;
      while (done < result.size()) {
        // A write may take only part of the result, so it goes on from done.
        const ssize_t n = ::write(channel[1], result.data() + done, result.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
    ::close(channel[1]);
    children.emplace_back(pid, channel[0]);
  }
  std::vector<std::string> results;
  for (const auto& [pid, fd] : children) {
    std::string result;
    char buffer[4096];
    // Read to the end before waitpid: waiting first would hang on a child blocked by a full pipe.
    // The end comes because the parent closed its own write end.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (n > 0) result.append(buffer, static_cast<std::size_t>(n));
      else if (errno != EINTR)
        break;
    }
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    results.push_back(result);
  }
  return results;
}

}  // namespace crate::bench
