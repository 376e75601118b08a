// crash_run: kills the server with SIGKILL at random moments during saves,
// kills and selects, restarts it each time and checks the store: every store
// file whole and parsing, and every file whose save m100 saw acknowledged
// there, byte-identical (a kill m100 saw acknowledged: the file gone).
//
//   crash_run [--kills 200] [--seed 1]
//
// The killed server's COM1 link and owner record are left as SIGKILL leaves
// them: each restart has to take them over itself (a refusal ends the run).
// An operation in the sub-directory goes back to the main directory at its
// end also when its request failed while the server lives ("PC: File Not
// Found Error" for a kill of a name not stored there).
//
// A request cut short by the kill may have taken effect or not: the file is
// then allowed to hold either its old bytes or the new ones, never anything
// else, and what the store holds after the restart is what counts from then on.
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "bench_support.h"
#include "e2e/harness_posix.h"
#include "store_check.h"

namespace {

namespace fs = std::filesystem;
using namespace crate;
using namespace crate::bench;
using namespace std::chrono_literals;

constexpr int NAMES = 6;
const std::string SUBDIRECTORY = "WORK.SD";
const std::string DANGLING = "\x01(an entry without its data file)";

// What a stored file may be: its bytes, or absent (nullopt).
using State = std::optional<std::string>;

// Kills a process after a delay unless cancelled first.
class KillTimer {
 public:
  KillTimer(pid_t pid, std::chrono::microseconds delay)
      : thread_([this, pid, delay] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!wake_.wait_for(lock, delay, [this] { return cancelled_; })) {
            ::kill(pid, SIGKILL);
            fired_.store(true);
          }
        }) {}
  // Cancels the kill if it has not happened; true when it did.
  bool finish() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    wake_.notify_all();
    thread_.join();
    return fired_.load();
  }
  // Whether the kill has happened so far.
  bool fired() const { return fired_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

struct Figures {
  int operations = 0;
  int kills = 0;
  int kills_during_requests = 0;  // m100 had not finished when the kill came
  int restarts_checked = 0;
  int acknowledged_saves = 0;
  int acknowledged_kills = 0;
  int files_checked = 0;
  int broken_files = 0;
  int lost_acknowledged = 0;
  int wrong_bytes = 0;
  int dangling_entries = 0;
  int most_temporary_files = 0;
  int links_left = 0;           // restarts that found the killed server's COM1 link
  int same_terminal = 0;        // the restarted line on the killed server's terminal number
  double restart_ms_total = 0;  // restart to "Awaiting Command" on the console
  double restart_ms_most = 0;
};

class CrashRun {
 public:
  CrashRun(int kills, std::uint64_t seed) : target_(kills), random_(seed) {}
  int run();

 private:
  struct Step {
    std::vector<std::string> command;
    std::string key;  // the stored file it changes; "" for none
    State result;     // what the file is once the step is done
    // Back to the main directory: done also after a failed step, unless the
    // server was killed (a restarted server is in the main directory).
    bool returns = false;
  };
  std::vector<Step> next_operation(std::string& kind);
  void start_server();
  void restart_server();
  void check_after_restart();
  State actual(const std::string& key);

  int target_;
  std::mt19937_64 random_;
  e2e::TemporaryDirectory store_directory_;
  e2e::TemporaryDirectory work_directory_;
  std::unique_ptr<e2e::ServerProcess> server_;
  std::map<std::string, std::vector<State>> allowed_;  // key: "0/NAME" or "S/NAME"
  std::map<std::string, double> typical_ms_;
  Figures figures_;
  int file_counter_ = 0;
  std::deque<std::string> recent_;  // the last operations, for a report of a fault

  const fs::path& store() const { return store_directory_.path(); }
};

void CrashRun::start_server() {
  server_ = std::make_unique<e2e::ServerProcess>("crate3-com1", store());
  if (!server_->wait_for_link()) {
    // "COM1 is in use by another program" from the link a killed server left
    // is a fault like any other here: nobody clears it.
    std::fprintf(stderr, "crash_run: the server did not start after kill %d:\n%s\n", figures_.kills,
                 server_->screen().c_str());
    std::exit(1);
  }
}

// The link as the killed server left it is kept for the restart to find.
void CrashRun::restart_server() {
  std::error_code ignored;
  const fs::path link = store() / "COM1";
  const bool left = fs::is_symlink(link, ignored);
  const fs::path killed_target = left ? fs::read_symlink(link, ignored) : fs::path();
  if (left) ++figures_.links_left;
  const auto start = std::chrono::steady_clock::now();
  start_server();
  const auto ready = server_->arrival_of("Awaiting Command");
  const double ms = ready ? std::chrono::duration<double, std::milli>(*ready - start).count() : 0;
  figures_.restart_ms_total += ms;
  figures_.restart_ms_most = std::max(figures_.restart_ms_most, ms);
  if (left && fs::read_symlink(link, ignored) == killed_target) ++figures_.same_terminal;
}

std::vector<CrashRun::Step> CrashRun::next_operation(std::string& kind) {
  const std::string name = "N" + std::to_string(random_() % NAMES) + ".DO";
  const int pick = static_cast<int>(random_() % 10);
  const bool in_subdirectory = pick >= 7;
  const std::string key = std::string(in_subdirectory ? "S/" : "0/") + name;
  std::vector<Step> steps;
  if (in_subdirectory) steps.push_back({{"cd", SUBDIRECTORY}, "", std::nullopt});
  if (pick % 3 == 2) {
    kind = in_subdirectory ? "select, kill" : "kill";
    steps.push_back({{"kill", name}, key, std::nullopt});
  } else {
    kind = in_subdirectory ? "select, save" : "save";
    const std::size_t size = random_() % 2 == 0 ? random_() % 2000 : random_() % 29501;
    const std::string bytes = random_() % 2 == 0 ? text_file(size, random_) : binary_file(size, random_);
    const fs::path host = work_directory_.path() / ("f" + std::to_string(++file_counter_ % 4));
    e2e::write_file(host, bytes);
    steps.push_back({{"save", host.string(), name}, key, bytes});
  }
  if (in_subdirectory) steps.push_back({{"cd"}, "", std::nullopt, true});
  return steps;
}

State CrashRun::actual(const std::string& key) {
  char letter = '0';
  if (key[0] == 'S') {
    const int slot = slot_of(store(), '0', SUBDIRECTORY);
    if (slot < 0) return std::nullopt;
    letter = static_cast<char>('A' + slot);
  }
  const StoredFile file = stored_file(store(), letter, key.substr(2));
  if (!file.entry) return std::nullopt;
  if (!file.data) return DANGLING;
  return file.bytes;
}

void CrashRun::check_after_restart() {
  ++figures_.restarts_checked;
  const StoreReport report = check_store(store());
  for (const auto& problem : report.problems) std::printf("  not whole: %s\n", problem.c_str());
  figures_.broken_files += static_cast<int>(report.problems.size());
  figures_.most_temporary_files = std::max(figures_.most_temporary_files, report.temporary_files);
  for (auto& [key, states] : allowed_) {
    ++figures_.files_checked;
    const State now = actual(key);
    if (now && *now == DANGLING) {
      if (std::find(states.begin(), states.end(), now) == states.end()) {
        ++figures_.dangling_entries;
        std::printf("  %s: an entry without its data file after kill %d\n", key.c_str(), figures_.kills);
      }
    } else if (std::find(states.begin(), states.end(), now) == states.end()) {
      const bool acknowledged = states.size() == 1;
      ++(acknowledged ? figures_.lost_acknowledged : figures_.wrong_bytes);
      std::printf("  %s: holds %s, not %s after kill %d\n", key.c_str(),
                  now ? (std::to_string(now->size()) + " bytes").c_str() : "nothing",
                  acknowledged ? "the acknowledged file" : "the old or the new file", figures_.kills);
      for (const auto& line : recent_) std::printf("    %s\n", line.c_str());
    }
    states = {now};
  }
}

int CrashRun::run() {
  e2e::put_line_config(store());
  start_server();
  std::uniform_real_distribution<double> spread(0.0, 1.1);
  while (figures_.kills < target_) {
    std::string kind;
    std::vector<Step> steps = next_operation(kind);
    for (const Step& step : steps) {
      if (!step.key.empty() && allowed_.find(step.key) == allowed_.end()) allowed_[step.key] = {std::nullopt};
    }
    ++figures_.operations;
    double& typical = typical_ms_.try_emplace(kind, 50.0).first->second;
    const auto delay = std::chrono::microseconds(static_cast<long long>(typical * 1000 * spread(random_)));
    KillTimer timer(server_->pid(), delay);
    const auto start = std::chrono::steady_clock::now();
    bool all_done = true;
    std::string outcomes;
    for (const Step& step : steps) {
      // After a failure only the way back is tried, and only to a server that lives.
      if (!all_done && (!step.returns || timer.fired())) continue;
      std::vector<std::string> arguments{"--timeout", "200", "--tries", "2"};
      arguments.insert(arguments.end(), step.command.begin(), step.command.end());
      e2e::ProgramRun run = e2e::run_program(e2e::program_path("m100"), arguments, store());
      // The way back is tried again while the server lives (a slow machine).
      for (int again = 0; step.returns && run.status != 0 && !timer.fired() && again < 3; ++again) {
        run = e2e::run_program(e2e::program_path("m100"), arguments, store());
      }
      outcomes += " " + step.command[0] + (step.command.size() > 1 ? " " + step.command.back() : "") + "=" +
                  std::to_string(run.status);
      if (!step.key.empty()) {
        auto& states = allowed_[step.key];
        if (run.status == 0) {
          states = {step.result};
          ++(step.command[0] == "save" ? figures_.acknowledged_saves : figures_.acknowledged_kills);
        } else {
          states.push_back(step.result);
        }
      }
      if (run.status != 0) {
        if (std::getenv("CRASH_RUN_VERBOSE") != nullptr)
          std::printf("  %s: %s", step.command[0].c_str(), run.err.c_str());
        if (step.returns && !timer.fired()) {
          std::fprintf(stderr, "crash_run: the running server did not go back to the main directory: %s",
                       run.err.c_str());
          std::exit(1);
        }
        all_done = false;
      }
    }
    const double elapsed_ms = seconds_since(start) * 1000;
    recent_.push_back("op " + std::to_string(figures_.operations) + " " + kind + ":" + outcomes);
    if (recent_.size() > 6) recent_.pop_front();
    if (!timer.finish()) {
      if (all_done) typical = 0.8 * typical + 0.2 * elapsed_ms;
      continue;
    }
    ++figures_.kills;
    if (!all_done) ++figures_.kills_during_requests;
    recent_.back() += " (killed)";
    server_->kill_now();
    restart_server();
    check_after_restart();
  }
  server_.reset();
  check_after_restart();
  const Figures& f = figures_;
  std::printf("\n| figure | count |\n|---|---|\n");
  const std::pair<const char*, int> rows[] = {
      {"operations (save, kill, select + save or kill)", f.operations},
      {"SIGKILLs of the server", f.kills},
      {"  of them while m100 was still at work", f.kills_during_requests},
      {"restarts with the store checked", f.restarts_checked},
      {"saves acknowledged to m100", f.acknowledged_saves},
      {"kills acknowledged to m100", f.acknowledged_kills},
      {"stored files checked after restarts", f.files_checked},
      {"store files not whole or not parsing", f.broken_files},
      {"acknowledged files missing or different", f.lost_acknowledged},
      {"files neither old nor new after a cut-short request", f.wrong_bytes},
      {"entries found without their data file (new cases)", f.dangling_entries},
      {"most temporary files left at once", f.most_temporary_files},
      {"restarts that found the killed server's COM1 link (none cleared)", f.links_left},
      {"  of them with the new line on the killed server's terminal number", f.same_terminal},
  };
  for (const auto& [label, value] : rows) std::printf("| %s | %d |\n", label, value);
  if (f.kills > 0) {
    std::printf("| restart to \"Awaiting Command\", mean | %.1f ms |\n", f.restart_ms_total / f.kills);
    std::printf("| restart to \"Awaiting Command\", longest | %.1f ms |\n", f.restart_ms_most);
  }
  for (const auto& [kind, ms] : typical_ms_) std::printf("typical %s: %.1f ms\n", kind.c_str(), ms);
  return f.broken_files + f.lost_acknowledged + f.wrong_bytes == 0 ? 0 : 1;
}

constexpr const char* USAGE =
    "usage: crash_run [--kills N] [--seed N]\n"
    "  Kills crate3-com1 with SIGKILL N times (200) at random moments of\n"
    "  m100 saves, kills and selects, restarts it on the link it left and\n"
    "  checks the store after each restart; the random choices follow the\n"
    "  seed (1). Exits 1 when a file is lost or broken.\n";

// 0, 1 for --help, -1 on a usage error.
int parse(int argc, char** argv, int& kills, std::uint64_t& seed) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") return 1;
    if ((name != "--kills" && name != "--seed") || i + 1 >= argc) return -1;
    const std::string value = argv[++i];
    const std::size_t longest = name == "--kills" ? 9 : 19;  // within int and std::uint64_t
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > longest) {
      return -1;
    }
    if (name == "--kills") {
      kills = std::stoi(value);
    } else {
      seed = std::stoull(value);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int kills = 200;
  std::uint64_t seed = 1;
  const int parsed = parse(argc, argv, kills, seed);
  if (parsed != 0) {
    std::fputs(USAGE, parsed > 0 ? stdout : stderr);
    return parsed > 0 ? 0 : 2;
  }
  std::printf("crash_run: %d kills, seed %llu\n", kills, static_cast<unsigned long long>(seed));
  CrashRun run(kills, seed);
  return run.run();
}
