// batch_bench: many small files on the unpaced pseudo-terminal. 100 saves of
// 10 bytes with one m100 run for all of them and with one m100 run per file,
// beside C-Kermit sending the same 100 files in one session, with a SEND
// command per file and with one MSEND of them all. Prints a table.
//
// A store directory holds 19 files, so the 100 host files are ten
// directories r0..r9 of ten files f0..f9, stored as F0.DO..F9.DO: the first
// ten saves are of new names, the other 90 replace a file. C-Kermit stores
// them the same way, one name over another.
//
//   batch_bench [--repeat 3]
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

#include "bench_support.h"
#include "e2e/harness_posix.h"

namespace {

namespace fs = std::filesystem;
using namespace crate;
using namespace crate::bench;
using namespace std::chrono_literals;

constexpr int DIRECTORIES = 10;
constexpr int FILES_PER_DIRECTORY = 10;
constexpr int FILES = DIRECTORIES * FILES_PER_DIRECTORY;
constexpr std::size_t FILE_SIZE = 10;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string relative_file(int index) {
  return "r" + std::to_string(index / FILES_PER_DIRECTORY) + "/f" + std::to_string(index % FILES_PER_DIRECTORY);
}

class Bench {
 public:
  explicit Bench(int repeat) : repeat_(repeat) {}
  int run();

 private:
  // The seconds of one m100 run from its start to its end, or -1 on a failure.
  double m100_seconds(const std::vector<std::string>& arguments);
  double one_run();
  double run_per_file();
  // C-Kermit's seconds for the 100 sends and for the one MSEND, by its own
  // clock, added to the lists; false with the reason in note.
  bool kermit_seconds(std::vector<double>& per_file, std::vector<double>& batch, std::string& note);
  bool stored_whole();

  int repeat_;
  e2e::TemporaryDirectory store_directory_;
  e2e::TemporaryDirectory work_directory_;
  std::vector<std::string> bytes_;
  bool failed_ = false;

  const fs::path& store() const { return store_directory_.path(); }
  fs::path host(int index) const { return work_directory_.path() / relative_file(index); }
};

double Bench::m100_seconds(const std::vector<std::string>& arguments) {
  const auto start = std::chrono::steady_clock::now();
  const e2e::ProgramRun run = e2e::run_program(e2e::program_path("m100"), arguments, store());
  const double seconds = seconds_since(start);
  if (run.status != 0) {
    std::fprintf(stderr, "batch_bench: m100 failed: %s", run.err.c_str());
    failed_ = true;
    return -1;
  }
  return seconds;
}

double Bench::one_run() {
  std::vector<std::string> arguments{"save"};
  for (int i = 0; i < FILES; ++i) arguments.push_back(host(i).string());
  return m100_seconds(arguments);
}

double Bench::run_per_file() {
  double seconds = 0;
  for (int i = 0; i < FILES; ++i) seconds += m100_seconds({"save", host(i).string()});
  return seconds;
}

bool Bench::stored_whole() {
  // The last of each name is what the store holds.
  for (int j = 0; j < FILES_PER_DIRECTORY; ++j) {
    const e2e::ProgramRun run =
        e2e::run_program(e2e::program_path("m100"), {"load", "F" + std::to_string(j) + ".DO", "-"}, store());
    if (run.status != 0 || run.out != bytes_[(DIRECTORIES - 1) * FILES_PER_DIRECTORY + j]) return false;
  }
  return true;
}

bool Bench::kermit_seconds(std::vector<double>& per_file, std::vector<double>& batch, std::string& note) {
  const fs::path area = work_directory_.path() / "kermit";
  KermitSession session;
  if (!start_kermit_session(area, session, note)) return false;
  session.script += "cd " + work_directory_.path().string() + "\n";
  std::string sends;
  std::string all;
  for (int i = 0; i < FILES; ++i) {
    const std::string file = relative_file(i);
    sends += "send " + file + " F" + std::to_string(i % FILES_PER_DIRECTORY) + ".DO\n";
    all += " " + file;
  }
  for (int round = 0; round < repeat_; ++round) {
    session.script += ".t0 := \\v(ftime)\n" + sends + ".t1 := \\v(ftime)\nmsend" + all + "\n.t2 := \\v(ftime)\n" +
                      "echo TIMES \\ffpsubtract(\\m(t1),\\m(t0)) \\ffpsubtract(\\m(t2),\\m(t1))\n";
  }
  const e2e::ProgramRun run = run_kermit_session(session);
  std::istringstream lines(run.out);
  int found = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string tag;
    double sent = 0, batched = 0;
    if (words >> tag >> sent >> batched && tag == "TIMES") {
      per_file.push_back(sent);
      batch.push_back(batched);
      ++found;
    }
  }
  if (found != repeat_) {
    note = "C-Kermit gave no times; its output:\n" + run.out + run.err;
    return false;
  }
  // MSEND stores each file under its own name: f0..f9, the last directory's last.
  for (int j = 0; j < FILES_PER_DIRECTORY; ++j) {
    const std::string last = bytes_[(DIRECTORIES - 1) * FILES_PER_DIRECTORY + j];
    if (e2e::read_file(area / "server" / ("F" + std::to_string(j) + ".DO")) != last ||
        e2e::read_file(area / "server" / ("f" + std::to_string(j))) != last) {
      note = "C-Kermit did not store the files whole; its output:\n" + run.out + run.err;
      return false;
    }
  }
  return true;
}

int Bench::run() {
  std::mt19937_64 random(FILES);
  for (int i = 0; i < FILES; ++i) {
    bytes_.push_back(text_file(FILE_SIZE, random));
    fs::create_directories(host(i).parent_path());
    e2e::write_file(host(i), bytes_.back());
  }
  e2e::put_line_config(store());
  e2e::ServerProcess server("crate3-com1", store());
  if (!server.wait_for_link()) {
    std::fprintf(stderr, "batch_bench: the server did not start:\n%s\n", server.screen().c_str());
    return 1;
  }
  std::vector<double> one, each;
  for (int round = 0; round < repeat_; ++round) {
    // Each round starts from an empty store: ten new names, then 90 replacements.
    for (int j = 0; j < FILES_PER_DIRECTORY; ++j) {
      (void)e2e::run_program(e2e::program_path("m100"), {"kill", "F" + std::to_string(j) + ".DO"}, store());
    }
    one.push_back(one_run());
    if (!stored_whole()) failed_ = true;
    for (int j = 0; j < FILES_PER_DIRECTORY; ++j) {
      (void)e2e::run_program(e2e::program_path("m100"), {"kill", "F" + std::to_string(j) + ".DO"}, store());
    }
    each.push_back(run_per_file());
    if (!stored_whole()) failed_ = true;
  }
  std::vector<double> kermit_each, kermit_batch;
  std::string note;
  const bool kermit_ok = kermit_seconds(kermit_each, kermit_batch, note);

  std::printf(
      "\n%d saves of %zu bytes on the unpaced pseudo-terminal (10 names, the store holds 19 files a "
      "directory), median of %d rounds\n\n",
      FILES, FILE_SIZE, repeat_);
  std::printf("| how | seconds | files/s |\n|---|---|---|\n");
  const auto row = [](const char* how, double seconds) {
    std::printf("| %s | %.3f | %.0f |\n", how, seconds, FILES / seconds);
  };
  row("CRATE: one m100 run for all (m100 save FILE...; its start included)", median(one));
  row("CRATE: one m100 run per file (each start included)", median(each));
  if (kermit_ok) {
    row("C-Kermit: one session, a SEND per file (its clock, start not included)", median(kermit_each));
    row("C-Kermit: one session, one MSEND of all (its clock, start not included)", median(kermit_batch));
  } else {
    std::printf("\n%s\n", note.c_str());
  }
  if (failed_) std::printf("\nsome transfers failed or stored other bytes\n");
  return failed_ ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--repeat" && i + 1 < argc) repeat = std::max(1, std::stoi(argv[++i]));
  }
  Bench bench(repeat);
  return bench.run();
}
