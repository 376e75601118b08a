// fault_run: saves and loads through linefault at given byte fault rates,
// checking that every transfer either completes with the file byte-identical
// on the other side, or is given up with the server's side exactly as it was;
// the same transfers through the same relay between a C-Kermit server and a
// C-Kermit client, at the same moment, when C-Kermit is installed.
//
// Each rate, direction and system runs with its own server and relay (split
// into shards that run at once). `fault_run --help` says how the relay
// damages bytes and what each outcome means.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_support.h"
#include "e2e/harness_posix.h"
#include "fault_plan.h"
#include "store_check.h"

namespace {

namespace fs = std::filesystem;
using namespace crate;
using namespace crate::bench;
using namespace std::chrono_literals;

// Small on purpose for the store: loads use two letters, so 2 * 6 = 12 files, which data_path
// names with the letters A to L. With more transfers than names, later saves meet names that are
// already there.
constexpr int NAMES_PER_KIND = 6;
constexpr int DELAY_MS = 50;  // how long the relay holds a delayed byte

// The text repeats values that the code holds elsewhere: DELAY_MS as 50 ms, the defaults of
// Settings and the seed arithmetic of Shard::run. A change to one of those has to be made here
// too.
const char* const USAGE =
    "usage: fault_run [--rates R,R,..] [--count N] [--shards N] [--seed N] [--max-size BYTES]\n"
    "                 [--timeout MS] [--tries N] [--check N] [--corrupt-any] [--verify]\n"
    "                 [--only drop|corrupt|duplicate|delay] [--no-kermit]\n"
    "\n"
    "Moves random files (text and binary: the first empty, the second --max-size long, then\n"
    "mostly small) through the relay tools/linefault at each fault rate: saves and\n"
    "loads between crate3-com1 and m100, and, when C-Kermit (kermit) is installed, the same\n"
    "files with the same seeds between a C-Kermit server and a C-Kermit client, all at once.\n"
    "\n"
    "How the relay damages bytes: for every byte, in each direction, one draw of a seeded\n"
    "generator decides. With a rate R, each of the four faults has R/4 (--only gives all of R\n"
    "to one kind):\n"
    "  drop       the byte is lost;\n"
    "  corrupt    one of its seven data bits is flipped (--corrupt-any: its seven data bits\n"
    "             are XORed with a value from 1 to 127, any other 7-bit value);\n"
    "  duplicate  the byte arrives twice;\n"
    "  delay      the byte, and every byte behind it, is held 50 ms (never reordered).\n"
    "At 1 % a byte is lost, changed or doubled with 0.75 % and late with 0.25 %; at 5 %, 3.75 %\n"
    "and 1.25 %. The relay of shard S has the seed --seed * 100 + S, the direction towards the\n"
    "server seed * 2 + 1, the one towards the client seed * 2 + 2: the n-th byte that crosses a\n"
    "direction meets the same decision for both systems, although the bytes differ. A client\n"
    "side that takes nothing for 1 s has its unread bytes dropped. Both servers open the\n"
    "relay's pseudo-terminal as a device (crate3-com1 --line, C-Kermit's SET LINE).\n"
    "\n"
    "The C-Kermit side: both ends get block check --check (3 by default), window 1, no\n"
    "streaming, repeat counts, long packets or attributes, every control character prefixed,\n"
    "the same fixed time-out (whole seconds) and tries as m100, and packet length 94 less the\n"
    "check's characters: C-Kermit does not count the check in that length, so its data\n"
    "packets then carry as many characters as m100's and the server's (89 with check 3); at\n"
    "94 its longest packets would say a length of 95, which no Kermit takes, on any line.\n"
    "Its server receives into a directory of its own and moves each whole file beside the\n"
    "others, as the store takes a save only when it is whole.\n"
    "\n"
    "Outcomes of a transfer:\n"
    "  completed  the client succeeded and the bytes on the other side are identical\n"
    "  given up   the client failed; the server's side is as before, no host file written\n"
    "  stored     the client failed after the server had stored the whole file (its\n"
    "             acknowledgement of the end of the file was lost)\n"
    "  wrong      anything else: different bytes, a partial file, a changed store\n"
    "  late       the server's side changed between two transfers\n"
    "Medians are of the completed transfers' seconds, by the client's own clock (m100 --time,\n"
    "C-Kermit's \\v(ftime)), without the start of the program.\n"
    "\n"
    "options:\n"
    "  --rates R,R,..    byte fault rates, each a fraction or a percentage (0.01 or 1%;\n"
    "                    default 0.001,0.01,0.05)\n"
    "  --count N         transfers per rate, direction and system (default 200)\n"
    "  --shards N        servers and relays per rate, direction and system, at once (default 2)\n"
    "  --seed N          seed of the files and the relays (default 1)\n"
    "  --max-size BYTES  the largest file (default 29500)\n"
    "  --timeout MS      the client's wait (m100 --timeout; C-Kermit: whole seconds; default 1000)\n"
    "  --tries N         a client sends a packet N + 1 times before it gives up (m100 --tries,\n"
    "                    C-Kermit's SET RETRY N - 1; default 10)\n"
    "  --check N         block check: m100 --check and C-Kermit's (default: m100's, 3)\n"
    "  --corrupt-any     a corruption replaces the data bits instead of flipping one\n"
    "  --verify          m100 --verify: saves loaded back, loads taken twice (C-Kermit has none)\n"
    "  --only KIND       only one kind of fault: drop, corrupt, duplicate or delay\n"
    "  --no-kermit       leave C-Kermit out\n"
    "  -h, --help        show this text\n"
    "The exit status is 1 when a CRATE transfer came out wrong (or a shard failed), else 0.\n";

// Filled in by parse, adjusted once in main when no kermit program is found, then only read. Shard
// and both peers keep a reference to it, so it must outlive them.
struct Settings {
  std::vector<double> rates{0.001, 0.01, 0.05};
  int count = 200;  // transfers per rate, direction and system
  int shards = 2;
  std::uint64_t seed = 1;
  std::size_t max_size = 29500;
  int timeout_ms = 1000;
  int tries = 10;
  bool corrupt_any = false;
  bool verify = false;          // m100 --verify: saves loaded back, loads taken twice
  int check = 0;                // --check: 0 leaves m100's own default (3)
  // Shard::run puts "--" before this to form the relay's option: "faults" gives --faults, while
  // --only drop gives --drop with the same rate behind it.
  std::string kind = "faults";  // one kind of fault only: drop, corrupt, duplicate or delay
  bool kermit = true;

  // Resolves 0 to the 3 that m100 takes by itself, for C-Kermit's settings and the heading. The
  // m100 command line tests the raw field instead and leaves --check out when it is 0.
  int block_check() const { return check == 0 ? 3 : check; }
};

enum class System { CRATE, KERMIT };

const char* name_of(System system) { return system == System::CRATE ? "CRATE" : "C-Kermit"; }

// Counts of one shard, or in main the sum over the shards of one rate, direction and system. Each
// transfer adds to one of completed, given_up, stored or wrong; late comes on top of that, so it
// is not part of the number of transfers.
struct Tally {
  int completed = 0;
  int given_up = 0;
  int stored = 0;
  int wrong = 0;
  int late = 0;  // the server's side changed between transfers
  // Elapsed time of the whole shard, start of the relay and server included. Shards run at once,
  // so main keeps the longest one instead of adding them up.
  double seconds = 0;
  std::vector<double> times;  // of the completed transfers
  std::string notes;
};

// Mostly small files, a few large ones; the first two of each run are the
// empty file and the largest.
std::size_t size_for(int index, std::size_t max_size, std::mt19937_64& random) {
  // Both fixed sizes return before anything is drawn, so for these two indexes the generator is
  // still fresh when make_transfer picks the kind and the name.
  if (index == 0) return 0;
  if (index == 1) return max_size;
  const double u = std::uniform_real_distribution<double>(0, 1)(random);
  // Clamps both ends to max_size, because the distribution needs its low end not to exceed its
  // high end. With a max_size of 100, between(401, 4000) has top 100 and low min(401, 100) = 100,
  // and so gives 100.
  const auto between = [&](std::size_t low, std::size_t high) {
    const std::size_t top = std::min(high, max_size);
    return std::uniform_int_distribution<std::size_t>(std::min(low, top), top)(random);
  };
  // One draw picks the class: 80 % have 0 to 400 bytes, 15 % have 401 to 4000, and the last 5 % go
  // from 4001 up to max_size.
  if (u < 0.80) return between(0, 400);
  if (u < 0.95) return between(401, 4000);
  return between(4001, max_size);
}

struct Transfer {
  bool text = true;
  std::string name;
  std::string bytes;
};

// Depends only on the seed, the rate, the direction and the index, not on the system or the shard.
// Both systems therefore move the same files, and another --shards spreads the same files
// differently. The draws come in a fixed order (size, kind, name, bytes); changing that order
// changes every file a seed stands for.
Transfer make_transfer(const Settings& settings, int rate_index, bool save, int index) {
  // For seed 1, rate index 2, a load and index 3 this is 1000003 + 15838 + 104729 + 93 = 1120663.
  std::mt19937_64 random(settings.seed * 1'000'003 + static_cast<std::uint64_t>(rate_index) * 7919 +
                         (save ? 0 : 104729) + static_cast<std::uint64_t>(index) * 31);
  Transfer transfer;
  const std::size_t size = size_for(index, settings.max_size, random);
  transfer.text = random() % 2 == 0;
  const int slot = static_cast<int>(random() % NAMES_PER_KIND);
  // Saves and loads use separate letters, and the letter also follows the kind. L and M must match
  // load_names, since a load can ask only for a name that was put into the store at the start. A
  // text save in slot 3 is T3.DO, a binary load in slot 3 is M3.CO.
  const char letter = save ? (transfer.text ? 'T' : 'B') : (transfer.text ? 'L' : 'M');
  transfer.name = std::string(1, letter) + std::to_string(slot) + (transfer.text ? ".DO" : ".CO");
  transfer.bytes = transfer.text ? text_file(size, random) : binary_file(size, random);
  return transfer;
}

// The directory of a load's store is built from this list: L0.DO to L5.DO, then M0.CO to M5.CO.
// Its length has to equal the 2 * NAMES_PER_KIND data files that CratePeer::start writes.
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
  // Counts the common prefix, then the common suffix of what is left. With "abcdef" wanted,
  // "abXdef" gives first 2 and from_end 3, reported as 1 byte (got 1), a changed byte; "abdef"
  // also gives 2 and 3, but 1 byte (got 0), a lost one.
  std::size_t first = 0;
  while (first < wanted.size() && first < got.size() && wanted[first] == got[first]) ++first;
  std::size_t from_end = 0;
  // The suffix must stop where the prefix ended. For "aaa" against "aa" the prefix is 2, so no
  // suffix may be counted; without the limit it would be 2 as well, and 3 - 2 - 2 would wrap
  // around in unsigned arithmetic.
  while (from_end < wanted.size() - first && from_end < got.size() - first &&
         wanted[wanted.size() - 1 - from_end] == got[got.size() - 1 - from_end]) {
    ++from_end;
  }
  return "sizes " + std::to_string(wanted.size()) + "/" + std::to_string(got.size()) + ", differing from byte " +
         std::to_string(first) + " for " + std::to_string(wanted.size() - first - from_end) + " bytes (got " +
         std::to_string(got.size() - first - from_end) + ")";
}

// The temporary file lies in the target's own directory, so the rename stays on one file system
// and replaces the target in a single step: a running server finds either the old file or the
// whole new one. After the rename nothing extra is left to show up in an image of the directory.
void write_atomically(const fs::path& path, const std::string& bytes) {
  const fs::path temporary = path.parent_path() / ".bench-write";
  e2e::write_file(temporary, bytes);
  fs::rename(temporary, path);
}

// Takes a copy because it sorts. An even count gives the mean of the two middle values: {1, 2, 4,
// 9} gives (2 + 4) / 2 = 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// What a client said of one transfer.
struct ClientRun {
  int status = -1;      // 0: it reported success
  // A negative value makes Shard::completed fall back on the time it measured itself.
  double seconds = -1;  // by its own clock; -1 when it gave none
  std::string message;  // the first line of its complaint
};

// A server and its client, talking through the relay: the server opens the
// relay's server side as a device, the client its client side.
class Peer {
 public:
  // Shard owns its peer through a pointer to this base, so the destructor must be virtual for the
  // server and the directories of the derived class to be released.
  virtual ~Peer() = default;
  // Starts the server on `line`; "" or what went wrong.
  virtual std::string start(const fs::path& line) = 0;
  // The directory whose files a transfer may change, and a directory for
  // the client to work in.
  virtual fs::path served() const = 0;
  // Puts the file that a load asks for in place.
  virtual void place(const Transfer& transfer) = 0;
  // A save's copy on the server's side (nullopt: none), and whether the rest
  // of the server's side is intact.
  virtual std::optional<std::string> stored(const Transfer& transfer, bool& whole) = 0;
  // Both calls name the source first and the destination second: a save goes from the host file to
  // the name on the server, a load the other way round. They return when the client has ended.
  virtual ClientRun save(const fs::path& line, const fs::path& host, const std::string& name) = 0;
  virtual ClientRun load(const fs::path& line, const std::string& name, const fs::path& host) = 0;
};

// crate3-com1 serving a store, and m100.
class CratePeer : public Peer {
 public:
  CratePeer(const Settings& settings, bool save) : settings_(settings), save_(save) {}

  // The store must be complete before the server starts on it. For loads, all twelve files are
  // entered in the directory beforehand with empty data, so place only has to replace the data of
  // one file while the server runs.
  std::string start(const fs::path& line) override {
    e2e::put_line_config(store());
    if (!save_) {
      e2e::write_file(store() / "DIRY0.DSK", directory_file(load_names()));
      for (int slot = 0; slot < 2 * NAMES_PER_KIND; ++slot) e2e::write_file(data_path(slot), data_file(""));
    }
    server_ =
        std::make_unique<e2e::ServerProcess>("crate3-com1", store(), std::vector<std::string>{"--line", line.string()});
    // Waits for the server's screen to show that it is ready; on failure the screen itself becomes
    // part of the message, which main prints for the failed shard.
    return server_->wait_for_screen("Awaiting Command") ? "" : "the server did not start\n" + server_->screen();
  }
  fs::path served() const override { return store(); }
  void place(const Transfer& transfer) override {
    // Only the data file is rewritten. The directory entry made by start stays, and slot_of finds
    // which data file belongs to the name.
    write_atomically(data_path(slot_of(store(), '0', transfer.name)), data_file(transfer.bytes));
  }
  // Checks the whole store, not just this file, and sets whole before any return, so the caller
  // can use it when there is no copy too. A file counts as stored only when both its directory
  // entry and its data are found.
  std::optional<std::string> stored(const Transfer& transfer, bool& whole) override {
    const StoreReport report = check_store(store());
    whole = report.problems.empty() && report.missing_data.empty();
    StoredFile file = stored_file(store(), '0', transfer.name);
    if (!file.entry || !file.data) return std::nullopt;
    // The explicit move is needed: a member of a local variable would otherwise be copied into the
    // result.
    return std::move(file.bytes);
  }
  ClientRun save(const fs::path& line, const fs::path& host, const std::string& name) override {
    return m100(line, {"save", host.string(), name});
  }
  ClientRun load(const fs::path& line, const std::string& name, const fs::path& host) override {
    return m100(line, {"load", name, host.string()});
  }

 private:
  // Runs the client once, with the options first and the command behind them, and turns its exit
  // status and standard error into a ClientRun.
  ClientRun m100(const fs::path& line, const std::vector<std::string>& command) {
    std::vector<std::string> arguments{"--line",    line.string(),
                                       "--timeout", std::to_string(settings_.timeout_ms),
                                       "--tries",   std::to_string(settings_.tries),
                                       "--time"};
    if (settings_.verify) arguments.emplace_back("--verify");
    if (settings_.check != 0) arguments.insert(arguments.end(), {"--check", std::to_string(settings_.check)});
    arguments.insert(arguments.end(), command.begin(), command.end());
    const e2e::ProgramRun run = e2e::run_program(e2e::program_path("m100"), arguments, store());
    // Without a newline, find gives npos and substr then takes the whole text.
    ClientRun result{run.status, -1, run.err.substr(0, run.err.find('\n'))};
    // m100 --time ends its standard error with "m100: 12.345 ms".
    const std::size_t figure = run.err.rfind("m100: ");
    double milliseconds = 0;
    if (figure != std::string::npos && std::sscanf(run.err.c_str() + figure, "m100: %lf ms", &milliseconds) == 1) {
      result.seconds = milliseconds / 1000;
    }
    return result;
  }
  // Slot 0 is FILE0A.DSK and slot 11 is FILE0L.DSK. The letter is computed by adding to 'A', so
  // slots must stay below 26.
  fs::path data_path(int slot) const {
    return store() / (std::string("FILE0") + static_cast<char>('A' + slot) + ".DSK");
  }
  const fs::path& store() const { return store_.path(); }

  const Settings& settings_;
  bool save_;
  // Declared before server_, so it is destroyed after it: the server's object goes first, and its
  // store directory is still there at that moment.
  e2e::TemporaryDirectory store_;
  std::unique_ptr<e2e::ServerProcess> server_;
};

// A C-Kermit server and a C-Kermit client. The server of a save receives
// into a directory of its own and moves each whole file into the served one.
class KermitPeer : public Peer {
 public:
  // The three directories must exist before start and client use them as working or receiving
  // places. Only "served" is compared between transfers; what happens in the other two is not seen
  // as a change.
  KermitPeer(const Settings& settings, bool save) : settings_(settings), save_(save) {
    for (const char* directory : {"served", "incoming", "client"}) fs::create_directories(area() / directory);
  }

  std::string start(const fs::path& line) override {
    program_ = kermit_program();
    if (program_.empty()) return "no kermit program";
    KermitProtocol protocol;
    protocol.block_check = settings_.block_check();
    protocol.packet_length = kermit_packet_length(protocol.block_check);
    // Integer division loses nothing here, because main refuses a time-out that is not a multiple
    // of 1000 when C-Kermit takes part.
    protocol.timeout_seconds = settings_.timeout_ms / 1000;
    protocol.tries = settings_.tries;
    settings_file_ = write_kermit_settings(area(), protocol);
    // For a save the server receives into "incoming" and is told to move finished files into
    // "served", so a partial file stays out of the compared directory. For a load it works on
    // "served" directly and gets an empty extra command.
    server_.emplace(program_,
                    kermit_server_arguments(settings_file_, line, save_ ? area() / "incoming" : served(),
                                            save_ ? "set receive move-to " + served().string() : ""),
                    area(), area() / "server.err");
    // C-Kermit publishes nothing when it serves; a client's packets sent
    // before it opens the line are resent after the time-out.
    std::this_thread::sleep_for(300ms);
    return "";
  }
  fs::path served() const override { return area() / "served"; }
  void place(const Transfer& transfer) override { write_atomically(served() / transfer.name, transfer.bytes); }
  std::optional<std::string> stored(const Transfer& transfer, bool& whole) override {
    // A plain directory has no structure of its own to check, so the verdict on a save rests on
    // the bytes alone.
    whole = true;
    const fs::path path = served() / transfer.name;
    if (!fs::exists(path)) return std::nullopt;
    return e2e::read_file(path);
  }
  ClientRun save(const fs::path& line, const fs::path& host, const std::string& name) override {
    return client(line, "send " + host.string() + " " + name);
  }
  ClientRun load(const fs::path& line, const std::string& name, const fs::path& host) override {
    return client(line, "get /as-name:" + host.string() + " " + name);
  }

 private:
  // The client works in a directory of its own, so files it may leave there do not count as a
  // change of the server's side. The message is built from the exit status, the only thing
  // reported here about a failure.
  ClientRun client(const fs::path& line, const std::string& transfer) {
    const KermitTransfer run = run_kermit_transfer(program_, settings_file_, line, area() / "client", transfer);
    return {run.status, run.seconds, "C-Kermit's exit status " + std::to_string(run.status)};
  }
  const fs::path& area() const { return area_.path(); }

  const Settings& settings_;
  bool save_;
  // As in CratePeer, the directory is declared before the server and therefore outlives it.
  e2e::TemporaryDirectory area_;
  fs::path program_;
  fs::path settings_file_;
  std::optional<BackgroundProcess> server_;
};

// One server, one relay and the transfers that fall to them, all of one rate, direction and
// system. It runs in a child, so its tally reaches main only as the text that run returns.
class Shard {
 public:
  Shard(const Settings& settings, int rate_index, bool save, System system)
      : settings_(settings), rate_index_(rate_index), save_(save) {
    if (system == System::CRATE) peer_ = std::make_unique<CratePeer>(settings, save);
    else
      peer_ = std::make_unique<KermitPeer>(settings, save);
  }

  // Gives the tally as text, or a text starting with "error: ", which main recognises because it
  // does not begin with a number.
  std::string run(int shard);

 private:
  void save_one(const Transfer& transfer, int index);
  void load_one(const Transfer& transfer, int index);
  void completed(const ClientRun& run, std::chrono::steady_clock::time_point start);
  void note(int index, const Transfer& transfer, const std::string& what);
  fs::path client_line() const { return work() / "CLIENT"; }
  const fs::path& work() const { return work_directory_.path(); }

  const Settings& settings_;
  int rate_index_;
  bool save_;
  e2e::TemporaryDirectory work_directory_;  // the relay's links and host files
  std::unique_ptr<Peer> peer_;
  Tally tally_;
  // The image taken after the previous save, compared with the one before the next. Only save_one
  // uses it: for loads, place changes the served directory between transfers by design.
  Image last_after_;
  bool have_last_ = false;
};

// Writes exactly one line, as main splits the notes by line and puts the system, rate, direction
// and shard before each. Text passed in as what should therefore hold no newline of its own.
void Shard::note(int index, const Transfer& transfer, const std::string& what) {
  std::ostringstream line;
  line << "  #" << index << " " << (save_ ? "save " : "load ") << transfer.name << " " << transfer.bytes.size()
       << " bytes: " << what << "\n";
  tally_.notes += line.str();
}

void Shard::completed(const ClientRun& run, std::chrono::steady_clock::time_point start) {
  ++tally_.completed;
  // The fallback runs from just before the client was started, so unlike the client's own figure
  // it includes the start of the program.
  tally_.times.push_back(run.seconds >= 0 ? run.seconds : seconds_since(start));
}

// Judges a save by comparing images of the served directory from before and after it, together
// with the client's status. The order of the tests below decides which outcome a transfer gets.
void Shard::save_one(const Transfer& transfer, int index) {
  const fs::path host = work() / "in.bin";
  e2e::write_file(host, transfer.bytes);
  // Taken afresh instead of reusing last_after_: a change that came late is then counted once as
  // late and does not make this transfer look wrong as well.
  const Image before = image_of(peer_->served());
  if (have_last_ && before != last_after_) {
    ++tally_.late;
    note(index, transfer, "the server's side changed after the previous transfer:" + difference(last_after_, before));
  }
  const auto start = std::chrono::steady_clock::now();
  const ClientRun run = peer_->save(client_line(), host, transfer.name);
  const Image after = image_of(peer_->served());
  last_after_ = after;
  have_last_ = true;
  bool whole = false;
  const std::optional<std::string> stored = peer_->stored(transfer, whole);
  const bool identical = stored && *stored == transfer.bytes;
  if (run.status == 0) {
    // Success needs both: the right bytes under this name, and a server's side that passes its own
    // check.
    if (identical && whole) return completed(run, start);
    ++tally_.wrong;
    // A missing copy is reported as 0 bytes. When the bytes are equal at this point, the message
    // gives only the size: either the rest of the store failed its check, or an empty file was not
    // stored at all.
    const std::string got = stored.value_or("");
    return note(index, transfer,
                "acknowledged but stored " + std::to_string(got.size()) + " bytes" +
                    (got == transfer.bytes ? "" : " that differ: " + shape(transfer.bytes, got)));
  }
  // Must come before the test for a stored file. Names repeat, so the same bytes may already be
  // there from an earlier save, for example an empty file saved twice; if nothing changed, the
  // transfer was given up, not stored.
  if (after == before) return (void)++tally_.given_up;
  if (identical && whole) {
    ++tally_.stored;
    return note(index, transfer, "the client failed (" + run.message + ") but the file was stored whole");
  }
  ++tally_.wrong;
  note(index, transfer, "given up with the server's side changed:" + difference(before, after));
}

// Judges a load by two things: the served directory must be the same afterwards, whatever the
// client says, and a host file may exist only if the client succeeded. There is no "stored"
// outcome here, as a load stores nothing on the server.
void Shard::load_one(const Transfer& transfer, int index) {
  // Comes before the first image, or the freshly placed file would itself look like a change made
  // by the load.
  peer_->place(transfer);
  const fs::path host = work() / "out.bin";
  // A file left by the previous load would otherwise be taken for one this client wrote. Removing
  // a file that does not exist is no error.
  fs::remove(host);
  const Image before = image_of(peer_->served());
  const auto start = std::chrono::steady_clock::now();
  const ClientRun run = peer_->load(client_line(), transfer.name, host);
  const Image after = image_of(peer_->served());
  const bool written = fs::exists(host);
  if (after != before) {
    ++tally_.wrong;
    return note(index, transfer, "the server's side changed on a load:" + difference(before, after));
  }
  if (run.status == 0) {
    if (written && e2e::read_file(host) == transfer.bytes) return completed(run, start);
    ++tally_.wrong;
    return note(index, transfer, "loaded bytes differ: " + shape(transfer.bytes, e2e::read_file(host)));
  }
  if (!written) return (void)++tally_.given_up;
  // Any host file after a failure is wrong, even one with the right bytes, since a client that
  // gives up must leave none.
  ++tally_.wrong;
  note(index, transfer, "the client failed but wrote a host file");
}

// The order matters: the relay must have published both its ends before the server opens one and
// clients use the other, and the server must run before the first transfer.
std::string Shard::run(int shard) {
  const auto start = std::chrono::steady_clock::now();
  const double rate = settings_.rates[static_cast<std::size_t>(rate_index_)];
  const fs::path relay_errors = work() / "linefault.err";
  std::vector<std::string> relay_arguments{"--seed",
                                           std::to_string(settings_.seed * 100 + static_cast<std::uint64_t>(shard)),
                                           "--" + settings_.kind,
                                           std::to_string(rate),
                                           "--delay-ms",
                                           std::to_string(DELAY_MS),
                                           "--line-pty",
                                           "SERVER",
                                           "--publish",
                                           "CLIENT"};
  if (settings_.corrupt_any) relay_arguments.emplace_back("--corrupt-any");
  BackgroundProcess relay(e2e::program_path("tools/linefault/linefault"), relay_arguments, work(), relay_errors);
  if (!wait_for_path(work() / "SERVER", 5s) || !wait_for_path(client_line(), 5s)) {
    return "error: linefault did not start\n" + e2e::read_file(relay_errors);
  }
  const std::string problem = peer_->start(work() / "SERVER");
  if (!problem.empty()) return "error: " + problem + "\n";
  // Deals the transfers out in turn: with 5 transfers and 2 shards, shard 0 takes 0, 2 and 4,
  // shard 1 takes 1 and 3. A shard whose number is not below the count moves nothing and reports
  // zeros.
  for (int index = shard; index < settings_.count; index += settings_.shards) {
    const Transfer transfer = make_transfer(settings_, rate_index_, save_, index);
    if (save_) save_one(transfer, index);
    else
      load_one(transfer, index);
  }
  // Stopped before its error file is read below, so that the text it has written by its end is
  // included.
  relay.stop();
  tally_.seconds = seconds_since(start);
  std::ostringstream out;
  // main reads this back field by field, so both must change together: six numbers on the first
  // line, "times" and the seconds on the second, then the notes and the relay's error output, line
  // by line.
  out << tally_.completed << ' ' << tally_.given_up << ' ' << tally_.stored << ' ' << tally_.wrong << ' ' << tally_.late
      << ' ' << tally_.seconds << "\ntimes";
  for (const double seconds : tally_.times) out << ' ' << seconds;
  out << '\n' << tally_.notes << e2e::read_file(relay_errors);
  return out.str();
}

// Gives 0, 1 for --help, or -1 with the problem.
int parse(int argc, char** argv, Settings& settings, std::string& problem) {
  // Goes from left to right and stops at the first problem or at --help, so settings may be partly
  // changed when the result is not 0. A later option overrides an earlier one.
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "-h" || name == "--help") return 1;
    if (name == "--corrupt-any" || name == "--verify" || name == "--no-kermit") {
      if (name == "--corrupt-any") settings.corrupt_any = true;
      else if (name == "--verify")
        settings.verify = true;
      else
        settings.kermit = false;
      continue;
    }
    // An unknown option at the end of the line also lands here, before its name is looked up,
    // which is why the message names both possibilities.
    if (i + 1 >= argc) {
      problem = "unknown option or missing value: " + name;
      return -1;
    }
    const std::string value = argv[++i];
    bool ok = true;
    if (name == "--rates") {
      // The given list replaces the default rates. An empty value yields no item at all and is
      // refused by the test for an empty list below.
      settings.rates.clear();
      std::istringstream list(value);
      for (std::string item; ok && std::getline(list, item, ',');) {
        double rate = 0;
        ok = linefault::parse_rate(item, rate);
        settings.rates.push_back(rate);
      }
      ok = ok && !settings.rates.empty();
    } else if (name == "--count") {
      ok = linefault::parse_number(value, settings.count, 1, 1'000'000);
    } else if (name == "--shards") {
      ok = linefault::parse_number(value, settings.shards, 1, 64);
    } else if (name == "--seed") {
      // The upper limit keeps seed * 1000003 in make_transfer within 64 bits, and with it the
      // smaller product seed * 100 in Shard::run.
      ok = linefault::parse_number<std::uint64_t>(value, settings.seed, 0, UINT64_MAX / 1'000'003);
    } else if (name == "--max-size") {
      ok = linefault::parse_number<std::size_t>(value, settings.max_size, 0, 29500);
    } else if (name == "--only") {
      settings.kind = value;
      ok = value == "drop" || value == "corrupt" || value == "duplicate" || value == "delay";
    } else if (name == "--timeout") {
      ok = linefault::parse_number(value, settings.timeout_ms, 1, 600'000);
    } else if (name == "--tries") {
      ok = linefault::parse_number(value, settings.tries, 1, 1000);
    } else if (name == "--check") {
      // The range starts at 1, which leaves 0 free to mean that the option was not given.
      ok = linefault::parse_number(value, settings.check, 1, 3);
    } else {
      problem = "unknown option " + name;
      return -1;
    }
    if (!ok) {
      problem = "bad value for " + name + ": " + value;
      return -1;
    }
  }
  return 0;
}

std::string cells(const Tally& tally) {
  // Late changes are added to the wrong ones here, so the four numbers can add up to more than the
  // transfers made.
  return std::to_string(tally.completed) + " / " + std::to_string(tally.given_up) + " / " +
         std::to_string(tally.stored) + " / " + std::to_string(tally.wrong + tally.late);
}

std::string median_cell(const Tally& tally) {
  // Tells "nothing completed" apart from a real median, since median gives 0 for an empty list.
  if (tally.times.empty()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", median(tally.times));
  return text;
}

}  // namespace

// Sets up one job for each shard, runs them all at once in children, adds their results up and
// prints two tables and the notes. Exit status 2 means that the command line was not usable, 1
// that a CRATE transfer or shard went wrong.
int main(int argc, char** argv) {
  Settings settings;
  std::string problem;
  const int parsed = parse(argc, argv, settings, problem);
  if (parsed == 1) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (parsed != 0) {
    std::fprintf(stderr, "fault_run: %s (fault_run --help lists the options)\n", problem.c_str());
    return 2;
  }
  std::string kermit_note;
  // A missing C-Kermit is no error: its column is left out and a note says so. This has to come
  // before the time-out test, which then no longer applies.
  if (settings.kermit && kermit_program().empty()) {
    settings.kermit = false;
    kermit_note = "C-Kermit column skipped: no kermit program (Debian: apt-get install ckermit)\n";
  }
  // With C-Kermit taking part, 1500 is refused and 2000 accepted; without it m100 can be given any
  // number of milliseconds in range.
  if (settings.kermit && settings.timeout_ms % 1000 != 0) {
    std::fprintf(stderr,
                 "fault_run: C-Kermit's time-outs are whole seconds: give --timeout in thousands, or --no-kermit\n");
    return 2;
  }
  struct Job {
    int rate_index;
    bool save;
    System system;
    int shard;
  };
  std::vector<Job> jobs;
  std::vector<System> systems{System::CRATE};
  if (settings.kermit) systems.push_back(System::KERMIT);
  // The defaults give 3 rates * 2 directions * 2 systems * 2 shards = 24 jobs, or 12 without
  // C-Kermit. A job's place in this list is also the place of its result.
  for (int r = 0; r < static_cast<int>(settings.rates.size()); ++r) {
    for (const bool save : {true, false}) {
      for (const System system : systems) {
        for (int shard = 0; shard < settings.shards; ++shard) jobs.push_back({r, save, system, shard});
      }
    }
  }
  // The string made for --check lives until the end of the whole printf statement, so its c_str()
  // is still valid while it is printed.
  std::printf("fault_run: %d transfers each way per rate and system, seed %llu, %zu shards at once, m100 %s%s",
              settings.count, static_cast<unsigned long long>(settings.seed), jobs.size(),
              settings.check == 0 ? "with its default block check 3"
                                  : ("--check " + std::to_string(settings.check)).c_str(),
              settings.verify ? " --verify" : "");
  std::printf(", --timeout %d --tries %d", settings.timeout_ms, settings.tries);
  if (settings.kermit) {
    std::printf("; C-Kermit block check %d, packet length %d, time-out %d s, the same tries", settings.block_check(),
                kermit_packet_length(settings.block_check()), settings.timeout_ms / 1000);
  }
  std::printf("\n%s", kermit_note.c_str());
  // Shows the heading before the long run and leaves no buffered text pending when the children
  // start.
  std::fflush(stdout);
  const auto results = run_in_children(static_cast<int>(jobs.size()), [&](int i) {
    const Job& job = jobs[static_cast<std::size_t>(i)];
    Shard shard(settings, job.rate_index, job.save, job.system);
    return shard.run(job.shard);
  });
  // Sorted by rate, then direction, then system; false sorts before true, so the first table lists
  // loads before saves. A combination gets an entry only when at least one of its shards could be
  // read.
  std::map<std::tuple<int, bool, System>, Tally> totals;
  int wrong = 0;
  std::string details;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    std::istringstream in(results[i]);
    Tally part;
    std::string rest;
    // Fails for a shard that returned an error text. Such a shard adds nothing to the totals; for
    // CRATE it counts as one wrong and so sets the exit status, for C-Kermit it is only reported.
    if (!(in >> part.completed >> part.given_up >> part.stored >> part.wrong >> part.late >> part.seconds)) {
      std::printf("%s shard %zu failed: %s\n", name_of(job.system), i, results[i].c_str());
      if (job.system == System::CRATE) ++wrong;
      continue;
    }
    // The first call takes only the end of the first line, which the numbers left unread; the
    // second reads the line with the times.
    std::getline(in, rest);
    std::getline(in, rest);
    // The min keeps the start within the string: substr throws when it begins past the end, as it
    // would on an empty line.
    std::istringstream times(rest.substr(std::min(rest.size(), std::string_view("times").size())));
    for (double seconds = 0; times >> seconds;) part.times.push_back(seconds);
    Tally& total = totals[{job.rate_index, job.save, job.system}];
    total.completed += part.completed;
    total.given_up += part.given_up;
    total.stored += part.stored;
    total.wrong += part.wrong;
    total.late += part.late;
    total.seconds = std::max(total.seconds, part.seconds);
    total.times.insert(total.times.end(), part.times.begin(), part.times.end());
    // Only CRATE's results decide the exit status; C-Kermit's are there for comparison.
    if (job.system == System::CRATE) wrong += part.wrong + part.late;
    // Whatever remains is notes and the relay's error output; each line gets a prefix, as the
    // shards' texts end up in one list.
    for (std::string line; std::getline(in, line);) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.1f %%", settings.rates[static_cast<std::size_t>(job.rate_index)] * 100);
      details += std::string(name_of(job.system)) + " " + rate + " " + (job.save ? "save" : "load") + " shard " +
                 std::to_string(job.shard) + ": " + line + "\n";
    }
  }
  std::printf(
      "\nCRATE (crate3-com1 and m100):\n\n"
      "| faults | direction | transfers | completed | given up | stored, then given up | wrong | late store change | seconds |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& [key, total] : totals) {
    const auto& [rate_index, save, system] = key;
    if (system != System::CRATE) continue;
    // Late changes are left out because they happen between transfers and would be counted on top
    // of them.
    const int all = total.completed + total.given_up + total.stored + total.wrong;
    std::printf("| %.1f %% | %s | %d | %d | %d | %d | %d | %d | %.0f |\n",
                settings.rates[static_cast<std::size_t>(rate_index)] * 100, save ? "save" : "load", all,
                total.completed, total.given_up, total.stored, total.wrong, total.late, total.seconds);
  }
  std::printf(
      "\nSide by side: completed / given up / stored, then given up / wrong (late store changes counted as wrong),\n"
      "and the median seconds of the completed transfers by the client's own clock\n\n"
      "| faults | direction | transfers each | CRATE | CRATE median s | C-Kermit | C-Kermit median s |\n"
      "|---|---|---|---|---|---|---|\n");
  // Goes through the settings and not through the totals, so a row is printed even when all its
  // shards failed or C-Kermit is absent; those cells show "-". The transfers column is the
  // requested count, not the number that was made.
  for (int r = 0; r < static_cast<int>(settings.rates.size()); ++r) {
    for (const bool save : {true, false}) {
      const auto crate = totals.find({r, save, System::CRATE});
      const auto kermit = totals.find({r, save, System::KERMIT});
      std::printf("| %.1f %% | %s | %d | %s | %s | %s | %s |\n", settings.rates[static_cast<std::size_t>(r)] * 100,
                  save ? "save" : "load", settings.count, crate == totals.end() ? "-" : cells(crate->second).c_str(),
                  crate == totals.end() ? "-" : median_cell(crate->second).c_str(),
                  kermit == totals.end() ? "-" : cells(kermit->second).c_str(),
                  kermit == totals.end() ? "-" : median_cell(kermit->second).c_str());
    }
  }
  std::printf("\n%s", details.c_str());
  return wrong == 0 ? 0 : 1;
}
