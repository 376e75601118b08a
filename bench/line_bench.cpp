// line_bench: the throughput of load and save against the stop-and-wait limit
// of a paced 9600 bit/s line, the same transfers on an unpaced pseudo-terminal
// side by side with two C-Kermit processes, and the waiting server's idle CPU,
// memory and start-up time. Prints tables.
//
//   line_bench [--repeat 5] [--no-paced] [--idle-seconds 10]
#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <thread>

#include "bench_support.h"
#include "e2e/harness_posix.h"
#include "link/encoding.h"
#include "link/parameters.h"

namespace {

namespace fs = std::filesystem;
using namespace crate;
using namespace crate::bench;
using namespace std::chrono_literals;

constexpr std::size_t FILE_SIZE = 29500;
constexpr int LINE_BITS_PER_SECOND = 9600;
constexpr int BITS_PER_CHARACTER = 9;  // 7N1: start, seven data bits, stop
constexpr int PACKET_OVERHEAD = 6;     // mark, length, sequence, type, check, end of line
constexpr int SEND_INIT_PACKET = PACKET_OVERHEAD + SEND_INIT_LENGTH;
constexpr int HEADER_PACKET = PACKET_OVERHEAD + FILE_HEADER_LENGTH;

struct Settings {
  int repeat = 5;
  bool paced = true;
  int idle_seconds = 10;
};

struct Sample {
  std::string label;  // "text" or "random"
  std::string name;   // stored name
  std::string bytes;
};

// The characters a whole transfer puts on the line, both ways, with no
// repeats: the exchange before the data, each data packet and its answer,
// and the end of file and its answer.
struct LineCount {
  long long characters = 0;
  long long data_packets = 0;
  long long packets = 0;  // both ways
};

LineCount count_line(const std::string& bytes, const std::string& name, bool save) {
  LineCount count;
  // save: 'S' and the 'Y' with parameters; load: the 'R' request, then 'S' and 'Y'.
  count.characters = 2 * SEND_INIT_PACKET + (save ? 0 : PACKET_OVERHEAD + static_cast<long long>(name.size()));
  count.characters += HEADER_PACKET + PACKET_OVERHEAD;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::array<std::uint8_t, PACKET_DATA_SIZE> out{};
  for (std::size_t position = 0; position < bytes.size();) {
    const Encoded chunk = encode_chunk(std::span(data + position, bytes.size() - position), out, MAX_PACKET_LENGTH,
                                       SERVER_CONTROL_QUOTE, SERVER_BINARY_QUOTE);
    position += static_cast<std::size_t>(chunk.consumed);
    count.characters += PACKET_OVERHEAD + chunk.length + PACKET_OVERHEAD;
    ++count.data_packets;
  }
  count.characters += 2 * PACKET_OVERHEAD;  // 'Z' and its 'Y'
  count.packets = 2 * count.data_packets + (save ? 6 : 7);
  return count;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// For each sample's label: the seconds of each send and of each get.
using KermitTimes = std::map<std::string, std::pair<std::vector<double>, std::vector<double>>>;

class Bench {
 public:
  explicit Bench(const Settings& settings) : settings_(settings) {}
  int run();

 private:
  void start_server();
  // The seconds that one m100 command takes by its own clock (--time: its
  // exchanges and host file, not the start of the program), or -1 when it failed.
  double timed_m100(std::vector<std::string> arguments);
  void paced_table();
  void unpaced_table();
  void server_table();
  // The seconds C-Kermit takes to send and to get each sample, `rounds` times,
  // added to times; false, with the reason in note, when C-Kermit is not
  // installed or failed.
  bool kermit_times(int rounds, KermitTimes& times, std::string& note);

  Settings settings_;
  e2e::TemporaryDirectory store_directory_;
  e2e::TemporaryDirectory work_directory_;
  std::unique_ptr<e2e::ServerProcess> server_;
  std::vector<Sample> samples_;
  double startup_ms_ = 0;
  bool failed_ = false;

  const fs::path& store() const { return store_directory_.path(); }
  fs::path host(const std::string& file) const { return work_directory_.path() / file; }
};

void Bench::start_server() {
  const auto start = std::chrono::steady_clock::now();
  server_ = std::make_unique<e2e::ServerProcess>("crate3-com1", store());
  // From the start to the moment "Awaiting Command" came off the console,
  // however late the wait for it looks.
  const auto ready = server_->arrival_of("Awaiting Command", 10s);
  if (!ready) {
    std::fprintf(stderr, "line_bench: the server did not start:\n%s\n", server_->screen().c_str());
    std::exit(1);
  }
  startup_ms_ = std::chrono::duration<double, std::milli>(*ready - start).count();
  server_->wait_for_link();
}

double Bench::timed_m100(std::vector<std::string> arguments) {
  // The Model 100's own packets (block check 1, as C-Kermit's columns have).
  arguments.insert(arguments.begin(), {"--time", "--check", "1"});
  const e2e::ProgramRun run = e2e::run_program(e2e::program_path("m100"), arguments, store());
  // m100 ends its standard error with "m100: 12.345 ms".
  const std::size_t figure = run.err.rfind("m100: ");
  double milliseconds = -1;
  if (run.status != 0 || figure == std::string::npos ||
      std::sscanf(run.err.c_str() + figure, "m100: %lf ms", &milliseconds) != 1) {
    std::fprintf(stderr, "line_bench: m100 failed: %s", run.err.c_str());
    failed_ = true;
    return -1;
  }
  return milliseconds / 1000;
}

void Bench::paced_table() {
  std::printf("\nPaced line: %d bit/s, %d bits per character, through linefault --pace (no faults)\n\n",
              LINE_BITS_PER_SECOND, BITS_PER_CHARACTER);
  const fs::path relay_errors = host("pace.err");
  BackgroundProcess relay(e2e::program_path("tools/linefault/linefault"),
                          {"--pace", std::to_string(LINE_BITS_PER_SECOND), "--bits", std::to_string(BITS_PER_CHARACTER),
                           "--publish", "PACED"},
                          store(), relay_errors);
  if (!wait_for_path(store() / "PACED", 5s)) {
    std::printf("linefault did not start: %s\n", e2e::read_file(relay_errors).c_str());
    failed_ = true;
    return;
  }
  std::printf(
      "| transfer | file bytes | data packets | line characters | limit s | limit B/s | measured s | B/s | ratio to limit | ratio, end of line overlapped |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  const std::string line = (store() / "PACED").string();
  for (const Sample& sample : samples_) {
    for (const bool save : {true, false}) {
      const LineCount count = count_line(sample.bytes, sample.name, save);
      const double limit = static_cast<double>(count.characters) * BITS_PER_CHARACTER / LINE_BITS_PER_SECOND;
      const double seconds =
          save ? timed_m100({"--line", line, "save", host(sample.label).string(), sample.name})
               : timed_m100({"--line", line, "load", sample.name, host(sample.label + ".back").string()});
      if (!save && e2e::read_file(host(sample.label + ".back")) != sample.bytes) {
        std::printf("loaded bytes differ for %s\n", sample.name.c_str());
        failed_ = true;
      }
      const double overlapped =
          static_cast<double>(count.characters - count.packets) * BITS_PER_CHARACTER / LINE_BITS_PER_SECOND;
      std::printf("| %s %s | %zu | %lld | %lld | %.3f | %.0f | %.3f | %.0f | %.3f | %.3f |\n", save ? "save" : "load",
                  sample.label.c_str(), sample.bytes.size(), count.data_packets, count.characters, limit,
                  static_cast<double>(sample.bytes.size()) / limit, seconds,
                  static_cast<double>(sample.bytes.size()) / seconds, limit / seconds, overlapped / seconds);
      std::fflush(stdout);
    }
  }
  relay.stop();
  std::printf(
      "\nThe limit counts every character of both ways one after the other. Each side answers once a\n"
      "packet's check character is in, so the packet's end-of-line character goes out while the answer\n"
      "does: the last column leaves that character out of the limit.\n");
}

bool Bench::kermit_times(int rounds, KermitTimes& times, std::string& note) {
  const fs::path area = work_directory_.path() / "kermit";
  KermitSession session;
  if (!start_kermit_session(area, session, note)) return false;
  fs::create_directories(area / "client");
  session.script += "cd " + (area / "client").string() + "\n";
  for (int round = 0; round < rounds; ++round) {
    for (const Sample& sample : samples_) {
      session.script += ".t0 := \\v(ftime)\nsend " + host(sample.label).string() + " " + sample.label + "\n" +
                        ".t1 := \\v(ftime)\nget " + sample.label + "\n.t2 := \\v(ftime)\n" + "echo TIMES " +
                        sample.label + " \\ffpsubtract(\\m(t1),\\m(t0)) \\ffpsubtract(\\m(t2),\\m(t1))\n";
    }
  }
  for (const Sample& sample : samples_) {
    fs::remove(area / "server" / sample.label);
    fs::remove(area / "client" / sample.label);
  }
  const e2e::ProgramRun run = run_kermit_session(session);
  std::istringstream lines(run.out);
  int found = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string tag, label;
    double send = 0, get = 0;
    if (words >> tag >> label >> send >> get && tag == "TIMES") {
      times[label].first.push_back(send);
      times[label].second.push_back(get);
      ++found;
    }
  }
  for (const Sample& sample : samples_) {
    if (e2e::read_file(area / "server" / sample.label) != sample.bytes ||
        e2e::read_file(area / "client" / sample.label) != sample.bytes) {
      note = "C-Kermit did not move " + sample.label + " intact; its output:\n" + run.out + run.err;
      return false;
    }
  }
  if (found == 0) {
    note = "C-Kermit gave no times; its output:\n" + run.out + run.err;
    return false;
  }
  return true;
}

void Bench::unpaced_table() {
  std::printf(
      "\nUnpaced pseudo-terminal: median of %d runs, C-Kermit's and CRATE's taken in turns (m100 on the "
      "server's COM1; each side's time by its own clock, from the command's start to its end: C-Kermit's "
      "\\v(ftime) around send and get, m100 --time)\n\n",
      settings_.repeat);
  // One round of C-Kermit, then one of CRATE, and so on, so that a change
  // in the machine's load falls on both sides alike.
  std::string note;
  KermitTimes kermit;
  bool kermit_ok = true;
  std::map<std::pair<std::string, bool>, std::vector<double>> crate_runs;
  for (int round = 0; round < settings_.repeat; ++round) {
    if (kermit_ok) kermit_ok = kermit_times(1, kermit, note);
    for (const Sample& sample : samples_) {
      for (const bool save : {true, false}) {
        crate_runs[{sample.label, save}].push_back(
            save ? timed_m100({"save", host(sample.label).string(), sample.name})
                 : timed_m100({"load", sample.name, host(sample.label + ".back").string()}));
      }
    }
  }
  if (!kermit_ok) kermit.clear();
  std::printf(
      "| transfer | CRATE ms | CRATE B/s | CRATE us per packet and answer | C-Kermit ms | C-Kermit B/s | CRATE speed / C-Kermit speed |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Sample& sample : samples_) {
    for (const bool save : {true, false}) {
      const double crate = median(crate_runs[{sample.label, save}]);
      const LineCount count = count_line(sample.bytes, sample.name, save);
      const double bytes = static_cast<double>(sample.bytes.size());
      std::printf("| %s %s | %.1f | %.0f | %.0f |", save ? "save" : "load", sample.label.c_str(), crate * 1000,
                  bytes / crate, crate * 1e6 / static_cast<double>(count.data_packets + 4));
      const auto found = kermit.find(sample.label);
      if (found == kermit.end()) {
        std::printf(" - | - | - |\n");
        continue;
      }
      const double other = median(save ? found->second.first : found->second.second);
      std::printf(" %.1f | %.0f | %.2f |\n", other * 1000, bytes / other, other / crate);
    }
  }
  if (!note.empty()) std::printf("\n%s\n", note.c_str());
  // What starting m100 costs besides, which neither column holds.
  std::vector<double> starts;
  for (int round = 0; round < settings_.repeat; ++round) {
    const auto start = std::chrono::steady_clock::now();
    (void)e2e::run_program(e2e::program_path("m100"), {"--help"}, store());
    starts.push_back(seconds_since(start));
  }
  std::printf("\nstarting m100 and its ending (m100 --help), outside the CRATE column: %.2f ms\n",
              median(starts) * 1000);
}

void Bench::server_table() {
  std::printf("\nThe waiting server\n\n| figure | value |\n|---|---|\n");
  std::this_thread::sleep_for(1s);
  const auto before = usage_of(server_->pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(settings_.idle_seconds));
  const auto after = usage_of(server_->pid());
  const double wall = seconds_since(start);
  if (!before || !after) {
    std::printf("| the server is gone | - |\n");
    failed_ = true;
    return;
  }
  const double cpu =
      static_cast<double>(after->cpu_ticks - before->cpu_ticks) / static_cast<double>(ticks_per_second());
  std::printf("| start-up to \"Awaiting Command\" | %.1f ms |\n", startup_ms_);
  std::printf("| CPU while waiting, over %.1f s | %.3f s (%.3f %%) |\n", wall, cpu, 100 * cpu / wall);
  std::printf("| resident memory (VmRSS) | %lld kB |\n", after->rss_kb);
  std::printf("| peak resident memory (VmHWM), after all the transfers | %lld kB |\n", after->peak_rss_kb);
}

int Bench::run() {
  std::mt19937_64 random(29500);
  samples_ = {{"text", "TEXT.DO", text_file(FILE_SIZE, random)},
              {"random", "RANDOM.CO", binary_file(FILE_SIZE, random)}};
  for (const Sample& sample : samples_) e2e::write_file(host(sample.label), sample.bytes);
  e2e::put_line_config(store());
  start_server();
  // The files are in the store before the first load.
  for (const Sample& sample : samples_) timed_m100({"save", host(sample.label).string(), sample.name});
  if (settings_.paced) paced_table();
  unpaced_table();
  server_table();
  return failed_ ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--no-paced") settings.paced = false;
    else if (name == "--repeat" && i + 1 < argc)
      settings.repeat = std::max(1, std::stoi(argv[++i]));
    else if (name == "--idle-seconds" && i + 1 < argc)
      settings.idle_seconds = std::max(1, std::stoi(argv[++i]));
  }
  Bench bench(settings);
  return bench.run();
}
