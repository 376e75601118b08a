// mount_bench: crate-store mount beside crate-store's own commands. 19 host
// files (a full directory) of 1 KiB and of 29500 bytes are copied into a
// fresh store and back out again, once with crate-store put and get run in
// this one process (run_command, as the program runs them, without a start
// of its own for each file) and once through the mounted folder with
// open, write, close and open, read, close in this process, the host files
// read and written the same way in both. Each figure is the median of the
// rounds; the goal is that the folder takes at most twice as long for the
// whole work, in and out (the exit status is 1 when it does not).
//
//   mount_bench [--repeat 5]
//
// Needs /dev/fuse (it says so and ends when it cannot be opened).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "e2e/harness_posix.h"
#include "e2e/mounted_store.h"
#include "options.h"
#include "platform/host_file.h"
#include "platform/store_lock_posix.h"

namespace {

namespace fs = std::filesystem;
using namespace crate;
using Clock = std::chrono::steady_clock;

constexpr int FILES = 19;
constexpr double GOAL = 2.0;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string stored_name(int index) { return "F" + std::to_string(index) + ".CO"; }

// crate-store COMMAND... in the current directory, in this process.
bool tool(const std::vector<std::string>& words) {
  store_tool::Options options;
  std::string problem;
  if (store_tool::parse_options(words, options, problem) != 0) {
    std::fprintf(stderr, "mount_bench: %s\n", problem.c_str());
    return false;
  }
  PosixStoreLock lock;
  store_tool::Environment environment{lock, {fs::path(CRATE_BIN_DIR)}, "", "."};
  std::ostringstream out;
  std::ostringstream err;
  const int status = store_tool::run_command(options, environment, out, err);
  if (status != 0) std::fprintf(stderr, "mount_bench: crate-store %s: %s", words[0].c_str(), err.str().c_str());
  return status == 0;
}

bool write_through(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return false;
  const bool written = ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(file) == 0 && written;
}

bool read_through(const fs::path& path, std::vector<std::uint8_t>& bytes) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  bytes.assign(65536, 0);
  std::size_t got = 0;
  for (ssize_t n; (n = ::read(file, bytes.data() + got, bytes.size() - got)) > 0;) got += static_cast<std::size_t>(n);
  bytes.resize(got);
  return ::close(file) == 0;
}

struct Times {
  std::vector<double> tool_in, tool_out, mount_in, mount_out;
};

class Round {
 public:
  Round(std::size_t size, int index) : size_(size) {
    for (int i = 0; i < FILES; ++i) {
      std::string bytes(size, '\0');
      for (std::size_t b = 0; b < size; ++b)
        bytes[b] = static_cast<char>((b * 31 + static_cast<std::size_t>(i) + index) % 256);
      e2e::write_file(in(i), bytes);
    }
  }

  // Copies in and out with crate-store's commands; false on a failure.
  bool with_tool(Times& times) {
    const fs::path home = fs::current_path();
    fs::current_path(tool_store_.path());
    bool ok = tool({"init"});
    auto start = Clock::now();
    for (int i = 0; ok && i < FILES; ++i) ok = tool({"put", in(i).string(), stored_name(i)});
    times.tool_in.push_back(seconds_since(start));
    start = Clock::now();
    for (int i = 0; ok && i < FILES; ++i) ok = tool({"get", stored_name(i), out(i, "tool").string()});
    times.tool_out.push_back(seconds_since(start));
    fs::current_path(home);
    return ok && same("tool");
  }

  // Copies in and out through the mounted folder; false on a failure.
  bool with_mount(Times& times) {
    const fs::path home = fs::current_path();
    fs::current_path(mount_store_.path());
    const bool made = tool({"init"});
    fs::current_path(home);
    e2e::MountProcess mount(mount_store_.path(), point_.path(), logs_.path());
    if (!made || !mount.wait_mounted()) {
      std::fprintf(stderr, "mount_bench: the store was not mounted: %s\n", mount.log().c_str());
      return false;
    }
    bool ok = true;
    std::string error;
    auto start = Clock::now();
    for (int i = 0; ok && i < FILES; ++i) {
      std::vector<std::uint8_t> bytes;
      ok = read_host_file(in(i).string(), bytes, error) == 0 && write_through(point_.path() / stored_name(i), bytes);
    }
    times.mount_in.push_back(seconds_since(start));
    start = Clock::now();
    for (int i = 0; ok && i < FILES; ++i) {
      std::vector<std::uint8_t> bytes;
      ok = read_through(point_.path() / stored_name(i), bytes) &&
           write_host_file(out(i, "mount").string(), bytes, error) == 0;
    }
    times.mount_out.push_back(seconds_since(start));
    if (!ok) std::fprintf(stderr, "mount_bench: a copy through the folder failed: %s\n", mount.log().c_str());
    return ok && same("mount");
  }

 private:
  fs::path in(int i) const { return host_.path() / ("in" + std::to_string(i)); }
  fs::path out(int i, const std::string& way) const { return host_.path() / (way + std::to_string(i)); }
  bool same(const std::string& way) const {
    for (int i = 0; i < FILES; ++i) {
      if (e2e::read_file(in(i)) != e2e::read_file(out(i, way))) {
        std::fprintf(stderr, "mount_bench: %s: file %d came back changed\n", way.c_str(), i);
        return false;
      }
    }
    return true;
  }

  std::size_t size_;
  e2e::TemporaryDirectory host_;
  e2e::TemporaryDirectory tool_store_;
  e2e::TemporaryDirectory mount_store_;
  e2e::TemporaryDirectory point_;
  e2e::TemporaryDirectory logs_;
};

void print_row(const char* size, const char* way, double tool_seconds, double mount_seconds) {
  const double ratio = tool_seconds > 0 ? mount_seconds / tool_seconds : 0;
  std::printf("| %s | %s | %.4f | %.4f | %.2f | %s |\n", size, way, tool_seconds, mount_seconds, ratio,
              ratio <= GOAL ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: mount_bench [--repeat N]\n");
      return 2;
    }
  }
  if (const std::string why = e2e::fuse_unavailable(); !why.empty()) {
    std::printf("mount_bench: skipped: %s\n", why.c_str());
    return 0;
  }
  std::printf("19 files copied into a fresh store and out again, medians of %d rounds (seconds)\n\n", repeat);
  std::printf("| file size | copy | crate-store put/get in one process | through the mount | ratio | within %.0fx |\n",
              GOAL);
  std::printf("|---|---|---|---|---|---|\n");
  bool all_within = true;
  for (const std::size_t size : {std::size_t{1024}, std::size_t{29500}}) {
    Times times;
    for (int round = 0; round < repeat; ++round) {
      Round files(size, round);
      if (!files.with_tool(times) || !files.with_mount(times)) return 1;
    }
    const std::string label = size == 1024 ? "1 KiB" : "29500 B";
    std::vector<double> tool_both;
    std::vector<double> mount_both;
    for (std::size_t i = 0; i < times.tool_in.size(); ++i) {
      tool_both.push_back(times.tool_in[i] + times.tool_out[i]);
      mount_both.push_back(times.mount_in[i] + times.mount_out[i]);
    }
    print_row(label.c_str(), "in", median(times.tool_in), median(times.mount_in));
    print_row(label.c_str(), "out", median(times.tool_out), median(times.mount_out));
    print_row(label.c_str(), "in and out", median(tool_both), median(mount_both));
    all_within = all_within && median(mount_both) <= GOAL * median(tool_both);
  }
  return all_within ? 0 : 1;
}
