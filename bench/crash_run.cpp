// crash_run: kills the server with SIGKILL at random moments during saves,
// kills and selects, restarts it each time and checks the store: every store
// file whole and parsing, and every file whose save m100 saw acknowledged
// there, byte-identical (a kill m100 saw acknowledged: the file gone).
//
//   crash_run [--kills 200] [--seed 1]
//
// A request cut short by the kill may have taken effect or not: the file is
// then allowed to hold either its old bytes or the new ones, never anything
// else, and what the store holds after the restart is what counts from then on.
#include <signal.h>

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
            fired_ = true;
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
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  bool fired_ = false;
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
  int restarts_refused = 0;  // "COM1 is in use" from the link the killed server left
  int links_cleared = 0;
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
  };
  std::vector<Step> next_operation(std::string& kind);
  void start_server();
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
  if (!server_->wait_for_link() && server_->screen().find("in use by another program") != std::string::npos) {
    // The dead server's link is left, and the new pseudo-terminal may have
    // its number: count the refusal, clear the link and start once more.
    ++figures_.restarts_refused;
    server_.reset();
    std::error_code ignored;
    fs::remove(store() / "COM1", ignored);
    server_ = std::make_unique<e2e::ServerProcess>("crate3-com1", store());
  } else if (!server_->running()) {
    std::fprintf(stderr, "crash_run: the server ended:\n%s\n", server_->screen().c_str());
    std::exit(1);
  }
  if (!server_->wait_for_link()) {
    std::fprintf(stderr, "crash_run: the server did not start:\n%s\n", server_->screen().c_str());
    std::exit(1);
  }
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
  if (in_subdirectory) steps.push_back({{"cd"}, "", std::nullopt});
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
    std::vector<int> statuses;
    for (const Step& step : steps) {
      std::vector<std::string> arguments{"--timeout", "200", "--tries", "2"};
      arguments.insert(arguments.end(), step.command.begin(), step.command.end());
      const e2e::ProgramRun run = e2e::run_program(e2e::program_path("m100"), arguments, store());
      statuses.push_back(run.status);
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
        if (std::getenv("CRASH_RUN_VERBOSE") != nullptr) std::printf("  %s: %s", step.command[0].c_str(), run.err.c_str());
        all_done = false;
        break;  // the server is gone (or refused): the rest of the operation is not tried
      }
    }
    const double elapsed_ms = seconds_since(start) * 1000;
    std::string line = "op " + std::to_string(figures_.operations) + " " + kind + ":";
    for (std::size_t i = 0; i < steps.size() && i < statuses.size(); ++i) {
      line += " " + steps[i].command[0] + (steps[i].command.size() > 1 ? " " + steps[i].command.back() : "") + "=" +
              std::to_string(statuses[i]);
    }
    recent_.push_back(line);
    if (recent_.size() > 6) recent_.pop_front();
    if (!timer.finish()) {
      if (all_done) typical = 0.8 * typical + 0.2 * elapsed_ms;
      continue;
    }
    ++figures_.kills;
    if (!all_done) ++figures_.kills_during_requests;
    recent_.back() += " (killed)";
    server_->kill_now();
    // The killed server's COM1 link is left behind. The next pseudo-terminal
    // made (the new server's console, or its line) may get the same number,
    // and the new server then takes the link for a device of someone else's:
    // clear it, as whoever restarts a killed server has to.
    std::error_code ignored;
    if (fs::remove(store() / "COM1", ignored)) ++figures_.links_cleared;
    start_server();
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
      {"restarts refused: the killed server's COM1 link taken as in use", f.restarts_refused},
      {"COM1 links left by the killed server, cleared before the restart", f.links_cleared},
  };
  for (const auto& [label, value] : rows) std::printf("| %s | %d |\n", label, value);
  for (const auto& [kind, ms] : typical_ms_) std::printf("typical %s: %.1f ms\n", kind.c_str(), ms);
  return f.broken_files + f.lost_acknowledged + f.wrong_bytes == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int kills = 200;
  std::uint64_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--kills") kills = std::stoi(argv[i + 1]);
    else if (name == "--seed") seed = std::stoull(argv[i + 1]);
  }
  std::printf("crash_run: %d kills, seed %llu\n", kills, static_cast<unsigned long long>(seed));
  CrashRun run(kills, seed);
  return run.run();
}
