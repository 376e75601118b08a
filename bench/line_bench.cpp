// line_bench: the throughput of load and save against the stop-and-wait limit
// of a paced 9600 bit/s line, the same transfers on an unpaced pseudo-terminal
// side by side with two C-Kermit processes, and the waiting servers' idle CPU,
// wake-ups (on a terminal and headless), memory, start-up time and how soon a
// signal ends them. Prints tables.
//
//   line_bench [--repeat 9] [--no-paced] [--idle-seconds 20] [--size 29500]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

constexpr int LINE_BITS_PER_SECOND = 9600;
constexpr int BITS_PER_CHARACTER = 9;  // 7N1: start, seven data bits, stop
constexpr int PACKET_OVERHEAD = 6;     // mark, length, sequence, type, check, end of line
constexpr int SEND_INIT_PACKET = PACKET_OVERHEAD + SEND_INIT_LENGTH;
constexpr int HEADER_PACKET = PACKET_OVERHEAD + FILE_HEADER_LENGTH;

struct Settings {
  int repeat = 9;  // rounds of the unpaced transfers: their ratio moves by about 8 % from round to round
  bool paced = true;
  int idle_seconds = 20;
  std::size_t size = 29500;  // bytes of each sample file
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

// The milliseconds from a signal sent to an idle server (in a directory of
// its own, its COM1 published a moment before) until this program, its
// parent, has reaped it: its whole end, cleanups included. On a terminal its
// console is a pseudo-terminal. -1 when it did not start.
double signal_to_end_ms(const fs::path& directory, const std::string& program, bool on_terminal, int signal_number) {
  std::string path = e2e::program_path(program).string();
  std::array<char*, 2> argv{path.data(), nullptr};
  int master = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  const pid_t pid = on_terminal ? ::forkpty(&master, nullptr, nullptr, &size) : ::fork();
  if (pid == 0) {
    if (!on_terminal) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    if (::chdir(directory.c_str()) != 0) _exit(126);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  // What the server drew, read so that it never waits for the terminal.
  const auto drain = [master] {
    std::array<char, 4096> screen{};
    pollfd in{master, POLLIN, 0};
    while (master >= 0 && ::poll(&in, 1, 0) > 0 && ::read(master, screen.data(), screen.size()) > 0) {
    }
  };
  double took = -1;
  if (pid > 0 && wait_for_path(directory / "COM1", 10s)) {
    for (int i = 0; i < 20; ++i) {  // idle: the start is over
      drain();
      std::this_thread::sleep_for(10ms);
    }
    drain();
    const auto start = std::chrono::steady_clock::now();
    ::kill(pid, signal_number);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid) took = seconds_since(start) * 1000;
  } else if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (master >= 0) ::close(master);
  return took;
}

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

// What went over the paced line in one transfer, by the relay's own count
// and clock (a lap of linefault), both ways together.
struct LineLap {
  long long characters = 0;
  long long packets = 0;
  double seconds = 0;  // from the first character in to the last one out
  // Medians of how soon each side answered: from the relay's write of the
  // last character before an answer to the answer's first character.
  double server_answer_us = 0;
  double client_answer_us = 0;
  // The share of the line's limit reached, with each packet's end of line
  // overlapping the answer.
  double overlapped_ratio() const {
    return seconds > 0 ? static_cast<double>(characters - packets) * BITS_PER_CHARACTER / LINE_BITS_PER_SECOND / seconds
                       : 0;
  }
};

// A relay that paces at the bench's line rate, and its laps.
class PacedRelay {
 public:
  // Both sides are pseudo-terminals of the relay's own, published in
  // directory: server_link for a server that opens it as a device,
  // client_link for the client.
  PacedRelay(const fs::path& directory, const std::string& client_link, const std::string& server_link)
      : errors_(directory / (client_link + ".err")) {
    const std::vector<std::string> arguments{"--pace",     std::to_string(LINE_BITS_PER_SECOND),
                                             "--bits",     std::to_string(BITS_PER_CHARACTER),
                                             "--line-pty", server_link,
                                             "--publish",  client_link};
    process_.emplace(e2e::program_path("tools/linefault/linefault"), arguments, directory, errors_);
    started_ = wait_for_path(directory / client_link, 5s) && wait_for_path(directory / server_link, 5s);
  }
  bool started() const { return started_; }
  std::string errors() const { return e2e::read_file(errors_); }
  // What went over the line since the last lap; nullopt when the relay
  // gave no lap.
  std::optional<LineLap> lap() {
    ::kill(process_->pid(), SIGUSR1);
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
      const std::string text = errors();
      std::vector<std::size_t> starts;
      for (std::size_t at = text.find("linefault: lap: "); at != std::string::npos;
           at = text.find("linefault: lap: ", at + 1)) {
        starts.push_back(at);
      }
      if (starts.size() > laps_ && text.find('\n', starts[laps_]) != std::string::npos) {
        ++laps_;
        long long to_server = 0, server_packets = 0, to_client = 0, client_packets = 0;
        LineLap lap;
        if (std::sscanf(text.c_str() + starts[laps_ - 1],
                        "linefault: lap: %lld characters, %lld packets to the server; %lld characters, %lld packets "
                        "to the client; %lf s from the first in to the last out; median answer %lf us (server), %lf us",
                        &to_server, &server_packets, &to_client, &client_packets, &lap.seconds, &lap.server_answer_us,
                        &lap.client_answer_us) != 7) {
          return std::nullopt;
        }
        lap.characters = to_server + to_client;
        lap.packets = server_packets + client_packets;
        return lap;
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }
  void stop() { process_->stop(); }

 private:
  fs::path errors_;
  std::optional<BackgroundProcess> process_;
  bool started_ = false;
  std::size_t laps_ = 0;
};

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
  // The paced line: CRATE's table, then CRATE and C-Kermit side by side.
  void paced_table();
  // Each sample saved and loaded by m100 through a paced relay to a server of
  // its own, with a table; the relay's laps and m100's own times in
  // crate_laps. False when the relay or the server did not start.
  using CrateLaps = std::map<std::pair<std::string, bool>, std::pair<LineLap, double>>;
  bool crate_paced(CrateLaps& crate_laps);
  void paced_comparison(const CrateLaps& crate_laps);
  // Each sample sent and got by C-Kermit through a paced relay of its own:
  // the relay's laps and C-Kermit's own times, by "save"/"load" and label.
  // False, with the reason in note, when C-Kermit is missing or failed.
  struct KermitPaced {
    LineLap lap;
    double own_seconds = 0;
  };
  bool kermit_paced(std::map<std::pair<std::string, bool>, KermitPaced>& runs, std::string& note);
  void unpaced_table();
  void server_table();
  // The rows of the time a signal takes to end an idle server.
  void signal_rows();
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
  CrateLaps crate_laps;
  if (!crate_paced(crate_laps)) {
    failed_ = true;
    return;
  }
  std::printf(
      "\nThe limit counts every character of both ways one after the other. Each side answers once a\n"
      "packet's check character is in, so the packet's end-of-line character goes out while the answer\n"
      "does: the last column leaves that character out of the limit.\n");
  paced_comparison(crate_laps);
}

bool Bench::crate_paced(CrateLaps& crate_laps) {
  // The relay makes the line and a server of its own opens it as a device
  // (--line), as C-Kermit's server does in paced_comparison: both Kermits on
  // the same kind of line, ends and relay.
  PacedRelay relay(store(), "PACED", "SERVERLINE");
  if (!relay.started()) {
    std::printf("linefault did not start: %s\n", relay.errors().c_str());
    return false;
  }
  e2e::ServerProcess paced_server("crate3-com1", store(), {"--line", (store() / "SERVERLINE").string()});
  if (!paced_server.wait_for_screen("Awaiting Command")) {
    std::printf("the server on the paced line did not start:\n%s\n", paced_server.screen().c_str());
    return false;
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
      if (const auto lap = relay.lap()) crate_laps[{sample.label, save}] = {*lap, seconds};
      const double overlapped =
          static_cast<double>(count.characters - count.packets) * BITS_PER_CHARACTER / LINE_BITS_PER_SECOND;
      std::printf("| %s %s | %zu | %lld | %lld | %.3f | %.0f | %.3f | %.0f | %.3f | %.3f |\n", save ? "save" : "load",
                  sample.label.c_str(), sample.bytes.size(), count.data_packets, count.characters, limit,
                  static_cast<double>(sample.bytes.size()) / limit, seconds,
                  static_cast<double>(sample.bytes.size()) / seconds, limit / seconds, overlapped / seconds);
      std::fflush(stdout);
    }
  }
  return true;
}

void Bench::paced_comparison(const CrateLaps& crate_laps) {
  std::map<std::pair<std::string, bool>, KermitPaced> kermit;
  std::string note;
  const bool kermit_ok = kermit_paced(kermit, note);
  std::printf(
      "\nThe same paced line for CRATE and for C-Kermit, by the relay's own count and clock: the characters\n"
      "and packets that went over the line both ways, the time from the first character in to the last\n"
      "one out, and how soon each side answered (from the relay's write of the character before an answer\n"
      "to the answer's first character: the side's own work and both trips through the pseudo-terminals).\n"
      "Each server opens its line as a device (CRATE: crate3-com1 --line; C-Kermit: set line), each client\n"
      "the relay's other end, through a relay of the same kind.\n\n");
  std::printf(
      "| transfer | Kermits | line characters | packets | s on the line | ratio, end of line overlapped | server's "
      "median answer us | client's median answer us | s by the client's own clock |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  const auto row = [](const std::string& transfer, const char* kermits, const LineLap& lap, double own_seconds) {
    std::printf("| %s | %s | %lld | %lld | %.3f | %.4f | %.0f | %.0f | %.3f |\n", transfer.c_str(), kermits,
                lap.characters, lap.packets, lap.seconds, lap.overlapped_ratio(), lap.server_answer_us,
                lap.client_answer_us, own_seconds);
  };
  for (const Sample& sample : samples_) {
    for (const bool save : {true, false}) {
      const std::string transfer = std::string(save ? "save " : "load ") + sample.label;
      const auto ours = crate_laps.find({sample.label, save});
      if (ours != crate_laps.end()) row(transfer, "CRATE server, m100", ours->second.first, ours->second.second);
      const auto theirs = kermit.find({sample.label, save});
      if (kermit_ok && theirs != kermit.end()) {
        row(transfer, "C-Kermit server, C-Kermit", theirs->second.lap, theirs->second.own_seconds);
      }
    }
  }
  if (!note.empty()) std::printf("\n%s\n", note.c_str());
}

bool Bench::kermit_paced(std::map<std::pair<std::string, bool>, KermitPaced>& runs, std::string& note) {
  const fs::path program = kermit_program();
  if (program.empty()) {
    note = "C-Kermit columns skipped: no kermit program (Debian: apt-get install ckermit)";
    return false;
  }
  const fs::path area = work_directory_.path() / "kermit-paced";
  fs::create_directories(area / "server");
  fs::create_directories(area / "client");
  const fs::path settings = write_kermit_settings(area);
  PacedRelay relay(area, "KCLIENT", "KSERVER");
  if (!relay.started()) {
    note = "C-Kermit columns skipped: linefault did not start: " + relay.errors();
    return false;
  }
  BackgroundProcess server(program, kermit_server_arguments(settings, area / "KSERVER", area / "server"), area,
                           area / "server.err");
  std::this_thread::sleep_for(300ms);  // the server's start, before any packet
  for (const Sample& sample : samples_) {
    for (const bool save : {true, false}) {
      // One client run per transfer, so that each lap holds one transfer.
      const std::string transfer =
          save ? "send " + host(sample.label).string() + " " + sample.label : "get " + sample.label;
      const KermitTransfer run = run_kermit_transfer(program, settings, area / "KCLIENT", area / "client", transfer);
      const auto lap = relay.lap();
      const fs::path received = save ? area / "server" / sample.label : area / "client" / sample.label;
      if (run.status != 0 || !lap || run.seconds < 0 || e2e::read_file(received) != sample.bytes) {
        note = "C-Kermit failed to " + transfer + " through the paced relay (status " + std::to_string(run.status) +
               "):\n" + run.output;
        return false;
      }
      runs[{sample.label, save}] = {*lap, run.seconds};
    }
  }
  server.stop();
  relay.stop();
  return true;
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
  // Beside the server on a terminal, one without (standard output not a
  // terminal), as a service runs, in a store of its own.
  const fs::path quiet_store = work_directory_.path() / "headless";
  fs::create_directories(quiet_store);
  e2e::put_line_config(quiet_store);
  BackgroundProcess quiet(e2e::program_path("crate3-com1"), {}, quiet_store, quiet_store / "err.log");
  if (!wait_for_path(quiet_store / "COM1", 10s)) {
    std::printf("| the headless server did not start | - |\n");
    failed_ = true;
  }
  std::this_thread::sleep_for(1s);
  const auto before = usage_of(server_->pid());
  const auto switches_before = context_switches_of(server_->pid());
  const auto quiet_before = context_switches_of(quiet.pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(settings_.idle_seconds));
  const auto after = usage_of(server_->pid());
  const auto switches_after = context_switches_of(server_->pid());
  const auto quiet_after = context_switches_of(quiet.pid());
  const double wall = seconds_since(start);
  if (!before || !after) {
    std::printf("| the server is gone | - |\n");
    failed_ = true;
    return;
  }
  if (quiet_before && quiet_after) {
    std::printf("| wake-ups of the headless server while waiting, over %.1f s | %lld |\n", wall,
                *quiet_after - *quiet_before);
  }
  if (switches_before && switches_after) {
    std::printf("| wake-ups of the server on a terminal while waiting (it looks at the keyboard) | %lld |\n",
                *switches_after - *switches_before);
  }
  const double cpu =
      static_cast<double>(after->cpu_ticks - before->cpu_ticks) / static_cast<double>(ticks_per_second());
  std::printf("| start-up to \"Awaiting Command\" | %.1f ms |\n", startup_ms_);
  std::printf("| CPU while waiting, over %.1f s | %.3f s (%.3f %%) |\n", wall, cpu, 100 * cpu / wall);
  std::printf("| resident memory (VmRSS) | %lld kB |\n", after->rss_kb);
  std::printf("| peak resident memory (VmHWM), after all the transfers | %lld kB |\n", after->peak_rss_kb);
}

void Bench::signal_rows() {
  struct Kind {
    const char* program;
    bool on_terminal;
    int signal_number;
    const char* what;
  };
  const Kind kinds[] = {
      {"crate3-com1", false, SIGTERM, "SIGTERM to the end of the idle headless crate3-com1"},
      {"crate3-com1", false, SIGINT, "SIGINT to the end of the idle headless crate3-com1"},
      {"crate3-com1", true, SIGTERM, "SIGTERM to the end of the idle crate3-com1 on a terminal"},
      {"crate3-com1", true, SIGINT, "SIGINT to the end of the idle crate3-com1 on a terminal"},
      {"crate1", false, SIGTERM, "SIGTERM to the end of the idle headless crate1"},
  };
  const fs::path directory = work_directory_.path() / "signalled";
  fs::create_directories(directory);
  e2e::put_line_config(directory);
  fs::copy_file(e2e::program_path("IBMPC.D"), directory / "IBMPC.D", fs::copy_options::overwrite_existing);
  for (const Kind& kind : kinds) {
    std::vector<double> times;
    for (int round = 0; round < settings_.repeat; ++round) {
      const double took = signal_to_end_ms(directory, kind.program, kind.on_terminal, kind.signal_number);
      if (took >= 0) times.push_back(took);
    }
    if (times.empty()) {
      std::printf("| %s | did not start |\n", kind.what);
      failed_ = true;
      continue;
    }
    std::printf("| %s, until reaped by its parent (median, slowest of %zu) | %.2f ms, %.2f ms |\n", kind.what,
                times.size(), median(times), *std::max_element(times.begin(), times.end()));
  }
}

int Bench::run() {
  std::mt19937_64 random(29500);
  samples_ = {{"text", "TEXT.DO", text_file(settings_.size, random)},
              {"random", "RANDOM.CO", binary_file(settings_.size, random)}};
  for (const Sample& sample : samples_) e2e::write_file(host(sample.label), sample.bytes);
  e2e::put_line_config(store());
  start_server();
  // The files are in the store before the first load.
  for (const Sample& sample : samples_) timed_m100({"save", host(sample.label).string(), sample.name});
  if (settings_.paced) paced_table();
  unpaced_table();
  server_table();
  signal_rows();
  return failed_ ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const USAGE =
      "usage: line_bench [--repeat N] [--no-paced] [--idle-seconds N] [--size BYTES]\n"
      "  --repeat N        unpaced runs of each transfer, whose median is shown (default 9)\n"
      "  --no-paced        leave out the paced line (about six minutes)\n"
      "  --idle-seconds N  how long the waiting servers' CPU and wake-ups are measured (default 20)\n"
      "  --size BYTES      bytes of each sample file, 1 to 60000 (default 29500)\n";
  Settings settings;
  const auto number = [&](int& i, long low, long high, long& value) {
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    value = std::strtol(argv[++i], &end, 10);
    return *argv[i] != '\0' && *end == '\0' && value >= low && value <= high;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    long value = 0;
    bool ok = true;
    if (name == "-h" || name == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (name == "--no-paced") {
      settings.paced = false;
    } else if (name == "--repeat") {
      ok = number(i, 1, 1000, value);
      settings.repeat = static_cast<int>(value);
    } else if (name == "--idle-seconds") {
      ok = number(i, 1, 3600, value);
      settings.idle_seconds = static_cast<int>(value);
    } else if (name == "--size") {
      ok = number(i, 1, 60000, value);
      settings.size = static_cast<std::size_t>(value);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "line_bench: bad option or value: %s\n%s", name.c_str(), USAGE);
      return 2;
    }
  }
  Bench bench(settings);
  return bench.run();
}
