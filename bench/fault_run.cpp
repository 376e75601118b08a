// fault_run: saves and loads through linefault at given byte fault rates,
// checking that every transfer either completes with the file byte-identical
// on the other side, or is given up with the store exactly as it was.
//
//   fault_run [--rates 0.001,0.01,0.05] [--count 200] [--shards 2] [--seed 1]
//             [--max-size 29500] [--timeout MS] [--check N] [--corrupt-any] [--verify]
//             [--only drop|corrupt|duplicate|delay]
//
// Each rate and direction runs in its own store with its own server and
// relay (split into shards that run at once). The outcome of a transfer:
//   completed   m100 succeeded and the bytes on the other side are identical
//   given up    m100 failed; the store is as before and no host file written
//   stored      m100 failed after the server had stored the whole file (its
//               acknowledgement of the end of file was lost)
//   wrong       anything else: different bytes, a partial file, a changed store
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "e2e/harness_posix.h"
#include "store_check.h"

namespace {

namespace fs = std::filesystem;
using namespace crate;
using namespace crate::bench;
using namespace std::chrono_literals;

constexpr int NAMES_PER_KIND = 6;

struct Settings {
  std::vector<double> rates{0.001, 0.01, 0.05};
  int count = 200;  // transfers per rate and direction
  int shards = 2;
  std::uint64_t seed = 1;
  std::size_t max_size = 29500;
  int timeout_ms = 300;
  bool corrupt_any = false;
  bool verify = false;          // m100 --verify: saves loaded back, loads taken twice
  int check = 0;                // m100 --check: 0 leaves m100's own default (3)
  std::string kind = "faults";  // one kind of fault only: drop, corrupt, duplicate or delay
};

struct Tally {
  int completed = 0;
  int given_up = 0;
  int stored = 0;
  int wrong = 0;
  int late = 0;  // the store changed between transfers
  double seconds = 0;
  std::string notes;
};

// Mostly small files, a few large ones; the first two of each run are the
// empty file and the largest.
std::size_t size_for(int index, std::size_t max_size, std::mt19937_64& random) {
  if (index == 0) return 0;
  if (index == 1) return max_size;
  const double u = std::uniform_real_distribution<double>(0, 1)(random);
  const auto between = [&](std::size_t low, std::size_t high) {
    const std::size_t top = std::min(high, max_size);
    return std::uniform_int_distribution<std::size_t>(std::min(low, top), top)(random);
  };
  if (u < 0.80) return between(0, 400);
  if (u < 0.95) return between(401, 4000);
  return between(4001, max_size);
}

struct Transfer {
  bool text = true;
  std::string name;
  std::string bytes;
};

Transfer make_transfer(const Settings& settings, int rate_index, bool save, int index) {
  std::mt19937_64 random(settings.seed * 1'000'003 + static_cast<std::uint64_t>(rate_index) * 7919 +
                         (save ? 0 : 104729) + static_cast<std::uint64_t>(index) * 31);
  Transfer transfer;
  const std::size_t size = size_for(index, settings.max_size, random);
  transfer.text = random() % 2 == 0;
  const int slot = static_cast<int>(random() % NAMES_PER_KIND);
  const char letter = save ? (transfer.text ? 'T' : 'B') : (transfer.text ? 'L' : 'M');
  transfer.name = std::string(1, letter) + std::to_string(slot) + (transfer.text ? ".DO" : ".CO");
  transfer.bytes = transfer.text ? text_file(size, random) : binary_file(size, random);
  return transfer;
}

std::vector<std::string> load_names() {
  std::vector<std::string> names;
  for (const char letter : {'L', 'M'}) {
    for (int slot = 0; slot < NAMES_PER_KIND; ++slot) {
      names.push_back(std::string(1, letter) + std::to_string(slot) + (letter == 'L' ? ".DO" : ".CO"));
    }
  }
  return names;
}

// Where two files differ: the first and last differing offsets and how many
// bytes differ in between, which tells a changed byte from a shifted run.
std::string shape(const std::string& wanted, const std::string& got) {
  std::size_t first = 0;
  while (first < wanted.size() && first < got.size() && wanted[first] == got[first]) ++first;
  std::size_t from_end = 0;
  while (from_end < wanted.size() - first && from_end < got.size() - first &&
         wanted[wanted.size() - 1 - from_end] == got[got.size() - 1 - from_end]) {
    ++from_end;
  }
  return "sizes " + std::to_string(wanted.size()) + "/" + std::to_string(got.size()) + ", differing from byte " +
         std::to_string(first) + " for " + std::to_string(wanted.size() - first - from_end) + " bytes (got " +
         std::to_string(got.size() - first - from_end) + ")";
}

void write_atomically(const fs::path& path, const std::string& bytes) {
  const fs::path temporary = path.parent_path() / ".bench-write";
  e2e::write_file(temporary, bytes);
  fs::rename(temporary, path);
}

class Shard {
 public:
  Shard(const Settings& settings, int rate_index, bool save)
      : settings_(settings), rate_index_(rate_index), save_(save) {}

  std::string run(int shard);

 private:
  void save_one(const Transfer& transfer, int index);
  void load_one(const Transfer& transfer, int index);
  e2e::ProgramRun m100(const std::vector<std::string>& command);
  void note(int index, const Transfer& transfer, const std::string& what);

  const Settings& settings_;
  int rate_index_;
  bool save_;
  e2e::TemporaryDirectory store_directory_;
  e2e::TemporaryDirectory work_directory_;
  Tally tally_;
  Image last_after_;
  bool have_last_ = false;

  const fs::path& store() const { return store_directory_.path(); }
};

e2e::ProgramRun Shard::m100(const std::vector<std::string>& command) {
  std::vector<std::string> arguments{"--line", (store() / "M100").string(), "--timeout",
                                     std::to_string(settings_.timeout_ms)};
  if (settings_.verify) arguments.emplace_back("--verify");
  if (settings_.check != 0) arguments.insert(arguments.end(), {"--check", std::to_string(settings_.check)});
  arguments.insert(arguments.end(), command.begin(), command.end());
  return e2e::run_program(e2e::program_path("m100"), arguments, store());
}

void Shard::note(int index, const Transfer& transfer, const std::string& what) {
  std::ostringstream line;
  line << "  #" << index << " " << (save_ ? "save " : "load ") << transfer.name << " " << transfer.bytes.size()
       << " bytes: " << what << "\n";
  tally_.notes += line.str();
}

void Shard::save_one(const Transfer& transfer, int index) {
  const fs::path host = work_directory_.path() / "in.bin";
  e2e::write_file(host, transfer.bytes);
  const Image before = image_of(store());
  if (have_last_ && before != last_after_) {
    ++tally_.late;
    note(index, transfer, "the store changed after the previous transfer:" + difference(last_after_, before));
  }
  const e2e::ProgramRun run = m100({"save", host.string(), transfer.name});
  const Image after = image_of(store());
  last_after_ = after;
  have_last_ = true;
  const StoredFile stored = stored_file(store(), '0', transfer.name);
  const StoreReport report = check_store(store());
  const bool whole = report.problems.empty() && report.missing_data.empty();
  const bool identical = stored.entry && stored.data && stored.bytes == transfer.bytes;
  if (run.status == 0) {
    if (identical && whole) return (void)++tally_.completed;
    ++tally_.wrong;
    return note(index, transfer,
                "acknowledged but stored " + std::to_string(stored.bytes.size()) + " bytes" +
                    (stored.bytes == transfer.bytes ? "" : " that differ: " + shape(transfer.bytes, stored.bytes)));
  }
  if (after == before) return (void)++tally_.given_up;
  if (identical && whole) {
    ++tally_.stored;
    return note(index, transfer,
                "m100 failed (" + run.err.substr(0, run.err.find('\n')) + ") but the file was stored whole");
  }
  ++tally_.wrong;
  note(index, transfer, "given up with the store changed:" + difference(before, after));
}

void Shard::load_one(const Transfer& transfer, int index) {
  const int slot = slot_of(store(), '0', transfer.name);
  write_atomically(store() / (std::string("FILE0") + static_cast<char>('A' + slot) + ".DSK"),
                   data_file(transfer.bytes));
  const fs::path host = work_directory_.path() / "out.bin";
  fs::remove(host);
  const Image before = image_of(store());
  const e2e::ProgramRun run = m100({"load", transfer.name, host.string()});
  const Image after = image_of(store());
  const bool written = fs::exists(host);
  if (after != before) {
    ++tally_.wrong;
    return note(index, transfer, "the store changed on a load:" + difference(before, after));
  }
  if (run.status == 0) {
    if (written && e2e::read_file(host) == transfer.bytes) return (void)++tally_.completed;
    ++tally_.wrong;
    return note(index, transfer, "loaded bytes differ: " + shape(transfer.bytes, e2e::read_file(host)));
  }
  if (!written) return (void)++tally_.given_up;
  ++tally_.wrong;
  note(index, transfer, "m100 failed but wrote a host file");
}

std::string Shard::run(int shard) {
  const auto start = std::chrono::steady_clock::now();
  const double rate = settings_.rates[static_cast<std::size_t>(rate_index_)];
  e2e::put_line_config(store());
  if (!save_) e2e::write_file(store() / "DIRY0.DSK", directory_file(load_names()));
  for (int slot = 0; !save_ && slot < 2 * NAMES_PER_KIND; ++slot) {
    e2e::write_file(store() / (std::string("FILE0") + static_cast<char>('A' + slot) + ".DSK"), data_file(""));
  }
  e2e::ServerProcess server("crate3-com1", store());
  if (!server.wait_for_link()) return "error: the server did not start\n" + server.screen();
  const fs::path relay_errors = work_directory_.path() / "linefault.err";
  std::vector<std::string> relay_arguments{"--seed",
                                           std::to_string(settings_.seed * 100 + static_cast<std::uint64_t>(shard)),
                                           "--" + settings_.kind,
                                           std::to_string(rate),
                                           "--delay-ms",
                                           "50"};
  if (settings_.corrupt_any) relay_arguments.emplace_back("--corrupt-any");
  BackgroundProcess relay(e2e::program_path("tools/linefault/linefault"), relay_arguments, store(), relay_errors);
  if (!wait_for_path(store() / "M100", 5s)) return "error: linefault did not start\n" + e2e::read_file(relay_errors);
  for (int index = shard; index < settings_.count; index += settings_.shards) {
    const Transfer transfer = make_transfer(settings_, rate_index_, save_, index);
    if (save_) save_one(transfer, index);
    else
      load_one(transfer, index);
  }
  relay.stop();
  tally_.seconds = seconds_since(start);
  std::ostringstream out;
  out << tally_.completed << ' ' << tally_.given_up << ' ' << tally_.stored << ' ' << tally_.wrong << ' ' << tally_.late
      << ' ' << tally_.seconds << '\n'
      << tally_.notes << e2e::read_file(relay_errors);
  return out.str();
}

int parse(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--corrupt-any" || name == "--verify") {
      (name == "--verify" ? settings.verify : settings.corrupt_any) = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) return -1;
    const std::string value = argv[i + 1];
    if (name == "--rates") {
      settings.rates.clear();
      std::istringstream list(value);
      for (std::string item; std::getline(list, item, ',');) settings.rates.push_back(std::stod(item));
    } else if (name == "--count") {
      settings.count = std::stoi(value);
    } else if (name == "--shards") {
      settings.shards = std::max(1, std::stoi(value));
    } else if (name == "--seed") {
      settings.seed = std::stoull(value);
    } else if (name == "--max-size") {
      settings.max_size = std::stoul(value);
    } else if (name == "--only") {
      settings.kind = value;
    } else if (name == "--timeout") {
      settings.timeout_ms = std::stoi(value);
    } else if (name == "--check") {
      settings.check = std::stoi(value);
    } else {
      std::fprintf(stderr, "fault_run: unknown option %s\n", name.c_str());
      return -1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (parse(argc, argv, settings) != 0) {
    std::fprintf(
        stderr,
        "usage: fault_run [--rates R,R,..] [--count N] [--shards N] [--seed N] [--max-size N] [--timeout MS] [--check N] [--corrupt-any] [--verify] [--only KIND]\n");
    return 2;
  }
  struct Job {
    int rate_index;
    bool save;
    int shard;
  };
  std::vector<Job> jobs;
  for (int r = 0; r < static_cast<int>(settings.rates.size()); ++r) {
    for (const bool save : {true, false}) {
      for (int shard = 0; shard < settings.shards; ++shard) jobs.push_back({r, save, shard});
    }
  }
  std::printf("fault_run: %d transfers each way per rate, seed %llu, %zu shards at once, m100 %s%s\n", settings.count,
              static_cast<unsigned long long>(settings.seed), jobs.size(),
              settings.check == 0 ? "with its default block check 3"
                                  : ("--check " + std::to_string(settings.check)).c_str(),
              settings.verify ? " --verify" : "");
  std::fflush(stdout);
  const auto results = run_in_children(static_cast<int>(jobs.size()), [&](int i) {
    const Job& job = jobs[static_cast<std::size_t>(i)];
    Shard shard(settings, job.rate_index, job.save);
    return shard.run(job.shard);
  });
  std::map<std::pair<int, bool>, Tally> totals;
  int wrong = 0;
  std::string details;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    std::istringstream in(results[i]);
    Tally part;
    if (!(in >> part.completed >> part.given_up >> part.stored >> part.wrong >> part.late >> part.seconds)) {
      std::printf("shard %zu failed: %s\n", i, results[i].c_str());
      ++wrong;
      continue;
    }
    Tally& total = totals[{jobs[i].rate_index, jobs[i].save}];
    total.completed += part.completed;
    total.given_up += part.given_up;
    total.stored += part.stored;
    total.wrong += part.wrong;
    total.late += part.late;
    total.seconds = std::max(total.seconds, part.seconds);
    wrong += part.wrong + part.late;
    std::string rest;
    std::getline(in, rest);
    for (std::string line; std::getline(in, line);) {
      details += std::to_string(settings.rates[static_cast<std::size_t>(jobs[i].rate_index)] * 100) + "% " +
                 (jobs[i].save ? "save" : "load") + " shard " + std::to_string(jobs[i].shard) + ": " + line + "\n";
    }
  }
  std::printf(
      "\n| faults | direction | transfers | completed | given up | stored, then given up | wrong | late store change | seconds |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& [key, total] : totals) {
    const int all = total.completed + total.given_up + total.stored + total.wrong;
    std::printf("| %.1f %% | %s | %d | %d | %d | %d | %d | %d | %.0f |\n",
                settings.rates[static_cast<std::size_t>(key.first)] * 100, key.second ? "save" : "load", all,
                total.completed, total.given_up, total.stored, total.wrong, total.late, total.seconds);
  }
  std::printf("\n%s", details.c_str());
  return wrong == 0 ? 0 : 1;
}
