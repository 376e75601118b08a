// m100: the Model 100's side of the line, as a command-line program.
//
//   m100 [--line PATH] [--time] [--trace FILE] dir | save FILE [NAME] | load NAME [FILE] | kill NAME
//        | size NAME | cd [NAME]
//
// It talks to a CRATE server over a serial device or the COM1 link that the
// server publishes, prints the server's "PC: ..." text on any error, and exits
// 0 on success, 1 on a failure and 2 on a usage error.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/polled_port.h"
#include "m100/client.h"
#include "m100/host.h"
#include "m100/options.h"
#include "link/packet_trace.h"
#include "platform/log_file_posix.h"
#include "platform/serial_line_posix.h"

namespace {

using namespace crate;
using namespace crate::m100;

// The client drops no input before reading a packet: a packet that follows
// another at once (the acknowledgement after an error packet) is kept.
// Pending input is still dropped before each transmission.
class ClientPort final : public SerialPort {
 public:
  explicit ClientPort(SerialPort& port) : port_(port) {}
  void write(std::span<const std::uint8_t> bytes) override { port_.write(bytes); }
  void flush_input() override {}
  int read_byte_with_timeout(int cycles) override { return port_.read_byte_with_timeout(cycles); }

 private:
  SerialPort& port_;
};

void print_listing(const std::vector<std::uint8_t>& listing) {
  std::string text(listing.begin(), listing.end());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    line.erase(line.find_last_not_of(' ') + 1);
    std::printf("%s\n", line.c_str());
    start = end + 2;
  }
}

// Gives 0, or -1 with the reason in error.
int run(const Options& options, Client& client, std::string& error) {
  const Command& command = options.command;
  const auto failed = [&] {
    error = client.error().empty() ? "the server reported an error" : client.error();
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  switch (command.verb) {
    case Verb::dir:
      if (client.list(bytes) != 0) return failed();
      print_listing(bytes);
      return 0;
    case Verb::save:
      if (read_host_file(command.file, bytes, error) != 0) return -1;
      if (options.verify) return client.save_verified(command.name, bytes) == 0 ? 0 : failed();
      return client.save(command.name, bytes) == 0 ? 0 : failed();
    case Verb::load:
      if ((options.verify ? client.load_verified(command.name, bytes) : client.load(command.name, bytes)) != 0) {
        return failed();
      }
      return write_host_file(command.file, bytes, error);
    case Verb::kill:
      return client.kill(command.name) == 0 ? 0 : failed();
    case Verb::size: {
      std::uint16_t size = 0;
      if (client.size(command.name, size) != 0) return failed();
      std::printf("%u\n", static_cast<unsigned>(size));
      return 0;
    }
    case Verb::cd:
      return client.select(command.name) == 0 ? 0 : failed();
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string problem;
  if (parse_options(argc, argv, options, problem) != 0) {
    std::fprintf(stderr, "m100: %s\nTry 'm100 --help' for more information.\n", problem.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  std::string error;
  std::unique_ptr<PosixLogFile> trace_file;
  if (!options.trace.empty()) {
    trace_file = options.trace == "-" ? PosixLogFile::standard_error() : PosixLogFile::open(options.trace, error);
    if (!trace_file) {
      std::fprintf(stderr, "m100: %s\n", error.c_str());
      return 1;
    }
  }
  auto line = PosixSerialLine::open_device(options.line, error, SerialLock::SHARED);
  if (!line) {
    std::fprintf(stderr, "m100: %s\n", error.c_str());
    return 1;
  }
  PolledPort polled(*line, options.cycle);
  ClientPort port(polled);
  Client client(port, options.tries);
  std::unique_ptr<PacketTrace> trace;
  if (trace_file) {
    trace = std::make_unique<PacketTrace>(*trace_file);
    client.set_tap(trace.get());
  }
  Progress progress(options.command);
  if (progress.enabled()) client.set_progress([&](std::size_t done, std::size_t total) { progress.show(done, total); });
  const auto start = std::chrono::steady_clock::now();
  const int result = run(options, client, error);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  progress.finish();
  if (options.time) std::fprintf(stderr, "m100: %.3f ms\n", took.count());
  if (result != 0) {
    std::fprintf(stderr, "m100: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
