// net_bench: crate3-com1 --listen over loopback with 1, 8, 32 and 64 clients
// at once. Each client is m100's Client on a connection of its own, in a
// thread: it selects its sub-directory (16 of them, shared by turns: a
// directory holds 19 entries), then saves a file of a few kilobytes, loads it
// back and lists the directory, again and again for the time given. Printed
// per count: requests per second in all, the median, 99th-percentile and
// slowest time of a request, the time from connect to the first answer, the
// server's peak memory (the proportional set size of its processes, summed,
// sampled), and the acknowledged files lost (loaded back through fresh
// connections afterwards; must be 0). Then the goals: with 32 clients at
// least 8 times the requests per second of one, and no request slower than
// 10 times the lone client's median.
//
//   net_bench [--seconds 3] [--size 3000]
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "link/polled_port.h"
#include "m100/client.h"
#include "m100/client_port.h"
#include "platform/network_line_posix.h"

namespace {

using namespace crate;
using namespace crate::bench;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int SUBDIRECTORIES = 16;
constexpr int NAMES_PER_CLIENT = 4;  // 64 clients, 4 to a sub-directory: 16 entries of 19
constexpr std::chrono::milliseconds BYTE_WAIT{1000};

struct Settings {
  int seconds = 3;
  std::size_t size = 3000;
};

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Whether something accepts connections at the port (the probe is closed
// again at once: the server logs it and goes on).
bool listening(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// The proportional set size in kB of a process (its shared pages split
// among those that share them); 0 when it is gone.
long long pss_kb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stoll(line.substr(4));
  }
  return 0;
}

// The server's process and every process whose parent it is.
long long server_pss_kb(pid_t server) {
  long long total = pss_kb(server);
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return total;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status("/proc/" + name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) {
        if (std::stoll(line.substr(5)) == server) total += pss_kb(static_cast<pid_t>(std::stoll(name)));
        break;
      }
    }
  }
  ::closedir(proc);
  return total;
}

struct ClientResult {
  std::vector<double> request_ms;
  double first_answer_ms = -1;
  int failures = 0;
  std::string first_failure;
  std::map<std::string, std::vector<std::uint8_t>> acknowledged;  // name -> the last bytes stored
};

std::string subdirectory_of(int client) { return "S" + std::to_string(10 + client % SUBDIRECTORIES) + ".SD"; }

// One client on a connection of its own, until the deadline.
ClientResult run_client(std::uint16_t port, int client, std::size_t size,
                        std::chrono::steady_clock::time_point deadline) {
  ClientResult result;
  std::mt19937_64 random(static_cast<std::uint64_t>(client) * 7919 + 1);
  const auto started = std::chrono::steady_clock::now();
  std::string error;
  std::unique_ptr<NetworkLine> line = NetworkLine::connect({"127.0.0.1", port}, {}, error);
  if (!line) {
    result.failures = 1;
    result.first_failure = error;
    return result;
  }
  PolledPort polled(*line, BYTE_WAIT);
  m100::ClientPort client_port(polled);
  m100::Client m100_client(client_port);
  const auto fail = [&](const std::string& what) {
    if (result.failures++ == 0) result.first_failure = what + ": " + m100_client.error();
  };
  if (m100_client.select(subdirectory_of(client)) != 0) {
    fail("select");
    return result;
  }
  result.first_answer_ms = milliseconds(std::chrono::steady_clock::now() - started);
  const auto timed = [&](auto request) {
    const auto start = std::chrono::steady_clock::now();
    const int status = request();
    result.request_ms.push_back(milliseconds(std::chrono::steady_clock::now() - start));
    return status;
  };
  for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
    const std::string name = "N" + std::to_string(client) + "K" + std::to_string(round % NAMES_PER_CLIENT) + ".DO";
    std::vector<std::uint8_t> bytes(size - static_cast<std::size_t>(round % 97));
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(' ' + random() % 95);
    if (timed([&] { return m100_client.save(name, bytes); }) != 0) {
      fail("save " + name);
      continue;
    }
    result.acknowledged[name] = bytes;
    std::vector<std::uint8_t> back;
    if (timed([&] { return m100_client.load(name, back); }) != 0 || back != bytes) fail("load " + name);
    std::vector<std::uint8_t> listing;
    if (timed([&] { return m100_client.list(listing); }) != 0) fail("dir");
  }
  return result;
}

// What a client's acknowledged saves hold now, through a fresh connection:
// the files missing or different.
int lost_files(std::uint16_t port, int client, const ClientResult& result) {
  std::string error;
  std::unique_ptr<NetworkLine> line = NetworkLine::connect({"127.0.0.1", port}, {}, error);
  if (!line) return static_cast<int>(result.acknowledged.size());
  PolledPort polled(*line, BYTE_WAIT);
  m100::ClientPort client_port(polled);
  m100::Client m100_client(client_port);
  if (m100_client.select(subdirectory_of(client)) != 0) return static_cast<int>(result.acknowledged.size());
  int lost = 0;
  for (const auto& [name, bytes] : result.acknowledged) {
    std::vector<std::uint8_t> stored;
    if (m100_client.load(name, stored) != 0 || stored != bytes) ++lost;
  }
  return lost;
}

// CPU seconds of a process and of its children that it has waited for.
double cpu_seconds_with_children(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
  if (values.size() < 15) return 0;
  const long long ticks =
      std::stoll(values[11]) + std::stoll(values[12]) + std::stoll(values[13]) + std::stoll(values[14]);
  return static_cast<double>(ticks) / static_cast<double>(ticks_per_second());
}

double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string load_average() {
  std::ifstream load("/proc/loadavg");
  std::string one;
  std::string five;
  load >> one >> five;
  return one + " (1 min), " + five + " (5 min)";
}

struct Row {
  int clients = 0;
  double wall_s = 0;
  double server_cpu_s = 0;
  double clients_cpu_s = 0;
  std::size_t requests = 0;
  double per_second = 0;
  double median_ms = 0;
  double p99_ms = 0;
  double slowest_ms = 0;
  double first_answer_ms = 0;
  long long peak_pss_kb = 0;
  int failures = 0;
  int lost = 0;
  bool store_checked = false;
  std::string first_failure;
};

Row measure(const Settings& settings, int clients, const fs::path& base) {
  Row row;
  row.clients = clients;
  e2e::TemporaryDirectory area(base);
  const fs::path store = area.path() / "store";
  fs::create_directories(store);
  e2e::put_line_config(store);
  const std::uint16_t port = free_port();
  BackgroundProcess server(e2e::program_path("crate3-com1"),
                           {"--listen", std::to_string(port), "--max-connections", "100", "--idle-timeout", "0"}, store,
                           area.path() / "server.err");
  for (int tries = 0; tries < 500 && !listening(port); ++tries) std::this_thread::sleep_for(10ms);
  std::atomic<bool> sampling{true};
  std::atomic<long long> peak{0};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), server_pss_kb(server.pid()));
      std::this_thread::sleep_for(20ms);
    }
  });
  std::vector<ClientResult> results(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  const double cpu_before = own_cpu_seconds();
  const double server_cpu_before = cpu_seconds_with_children(server.pid());
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(settings.seconds);
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back(
        [&, c] { results[static_cast<std::size_t>(c)] = run_client(port, c, settings.size, deadline); });
  }
  for (std::thread& t : threads) t.join();
  const double wall = seconds_since(start);
  row.wall_s = wall;
  row.clients_cpu_s = own_cpu_seconds() - cpu_before;
  sampling = false;
  sampler.join();
  // The connections' processes end with their connections and are waited for.
  std::this_thread::sleep_for(200ms);
  row.server_cpu_s = cpu_seconds_with_children(server.pid()) - server_cpu_before;

  std::vector<double> all;
  std::vector<double> firsts;
  for (int c = 0; c < clients; ++c) {
    const ClientResult& result = results[static_cast<std::size_t>(c)];
    all.insert(all.end(), result.request_ms.begin(), result.request_ms.end());
    if (result.first_answer_ms >= 0) firsts.push_back(result.first_answer_ms);
    row.failures += result.failures;
    if (row.first_failure.empty()) row.first_failure = result.first_failure;
    row.lost += lost_files(port, c, result);
  }
  row.requests = all.size();
  row.per_second = static_cast<double>(all.size()) / wall;
  row.median_ms = percentile(all, 0.5);
  row.p99_ms = percentile(all, 0.99);
  row.slowest_ms = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  row.first_answer_ms = percentile(firsts, 0.5);
  row.peak_pss_kb = peak;
  server.stop();
  row.store_checked = e2e::run_program(e2e::program_path("crate-store"), {"check"}, store).status == 0;
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if ((name == "--seconds" || name == "--size") && i + 1 < argc) {
      const long value = std::strtol(argv[++i], nullptr, 10);
      if (name == "--seconds" && value >= 1 && value <= 600) {
        settings.seconds = static_cast<int>(value);
        continue;
      }
      if (name == "--size" && value >= 100 && value <= 29000) {
        settings.size = static_cast<std::size_t>(value);
        continue;
      }
    }
    if (name == "-h" || name == "--help") {
      std::puts("usage: net_bench [--seconds N (3)] [--size BYTES (3000)]");
      return 0;
    }
    std::fprintf(stderr, "net_bench: bad option or value: %s\n", name.c_str());
    return 2;
  }
  // The store on the disk of the temporary directory, as a service has it,
  // and, where there is one, in memory (/dev/shm): the network alone, with
  // no disk syncs of the saves.
  std::vector<std::pair<std::string, fs::path>> areas{
      {"on disk (" + fs::temp_directory_path().string() + ")", fs::temp_directory_path()}};
  std::error_code error;
  if (fs::is_directory("/dev/shm", error)) areas.push_back({"in memory (/dev/shm)", "/dev/shm"});
  bool failed = false;
  for (const auto& [label, base] : areas) {
    std::printf(
        "\ncrate3-com1 --listen over loopback, the store %s: each client on a connection of its own,\n"
        "saving, loading and listing files of about %zu bytes in its sub-directory for %d s\n\n",
        label.c_str(), settings.size, settings.seconds);
    std::printf(
        "| clients | requests | requests/s | median ms | 99th percentile ms | slowest ms |"
        " connect to first answer ms | server's peak memory (PSS) | CPU s: server, clients (cores busy) |"
        " failed | acknowledged files lost |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<Row> rows;
    for (const int clients : {1, 8, 32, 64}) {
      const Row row = measure(settings, clients, base);
      std::printf("| %d | %zu | %.0f | %.2f | %.2f | %.2f | %.2f | %lld kB | %.1f, %.1f (%.1f) | %d | %d |\n",
                  row.clients, row.requests, row.per_second, row.median_ms, row.p99_ms, row.slowest_ms,
                  row.first_answer_ms, row.peak_pss_kb, row.server_cpu_s, row.clients_cpu_s,
                  (row.server_cpu_s + row.clients_cpu_s) / row.wall_s, row.failures, row.lost);
      std::fflush(stdout);
      if (row.failures > 0) {
        std::fprintf(stderr, "net_bench: %d clients: first failure: %s\n", clients, row.first_failure.c_str());
      }
      if (!row.store_checked) std::fprintf(stderr, "net_bench: %d clients: crate-store check failed\n", clients);
      failed = failed || row.lost > 0 || !row.store_checked;
      rows.push_back(row);
    }
    const Row& lone = rows[0];
    const Row& many = rows[2];
    const double speedup = lone.per_second > 0 ? many.per_second / lone.per_second : 0;
    const double slowest = lone.median_ms > 0 ? many.slowest_ms / lone.median_ms : 0;
    const double p99 = lone.median_ms > 0 ? many.p99_ms / lone.median_ms : 0;
    std::printf("\n32 clients: %.1f times the requests per second of one (goal: at least 8): %s\n", speedup,
                speedup >= 8 ? "met" : "not met");
    std::printf(
        "32 clients: the slowest request %.1f times the lone median, the 99th percentile %.1f times"
        " (goal: at most 10): %s\n",
        slowest, p99, slowest <= 10 ? "met" : "not met");
    std::printf("machine: %u cores, load average %s\n", std::thread::hardware_concurrency(), load_average().c_str());
  }
  return failed ? 1 : 0;
}
