// m100: the Model 100's side of the line, as a command-line program.
//
//   m100 [--line PATH] [--time] [--max BYTES] [--trace FILE] dir | save FILE [NAME]
//        | save FILE FILE FILE... | load NAME [FILE] | load NAME NAME NAME... | kill NAME
//        | size NAME | cd [NAME.SD]
//
// It talks to a CRATE server over a serial device or the COM1 link that the
// server publishes, prints the server's "PC: ..." text on any error, and exits
// 0 on success, 1 on a failure and 2 on a usage error.
#include <cerrno>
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
  std::span<const std::uint8_t> waiting() override { return port_.waiting(); }
  void take(std::size_t count) override { port_.take(count); }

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

// A host file to save, read before anything is sent.
struct SaveItem {
  const FileItem* item;
  std::vector<std::uint8_t> bytes;
};

// Reads every file of a save and checks that the server can hold each; 0, or
// -1 with the reason in error.
int read_files_to_save(const Options& options, std::vector<SaveItem>& items, std::string& error) {
  for (const FileItem& item : options.command.files) {
    SaveItem save{&item, {}};
    if (read_host_file(item.file, save.bytes, error) != 0) return -1;
    if (save.bytes.size() > options.max_file_size) {
      error = (item.file == "-" ? std::string("standard input") : item.file) + ": " +
              std::to_string(save.bytes.size()) + " bytes, more than the server holds (" +
              std::to_string(options.max_file_size) + " bytes; --max BYTES for another server)";
      return -1;
    }
    items.push_back(std::move(save));
  }
  return 0;
}

// One transfer of a save or a load; 0, or -1 with the reason in error.
int transfer(const Options& options, Client& client, const FileItem& item, std::vector<std::uint8_t>& bytes,
             std::string& error) {
  const bool save = options.command.verb == Verb::SAVE;
  Progress progress((save ? "saving " : "loading ") + item.name);
  if (progress.enabled()) client.set_progress([&](std::size_t done, std::size_t total) { progress.show(done, total); });
  int result = 0;
  if (save) {
    result = options.verify ? client.save_verified(item.name, bytes) : client.save(item.name, bytes);
  } else {
    result = options.verify ? client.load_verified(item.name, bytes) : client.load(item.name, bytes);
  }
  progress.finish();
  client.set_progress(nullptr);
  if (result != 0) {
    error = client.error().empty() ? "the server reported an error" : client.error();
    return -1;
  }
  return save ? 0 : write_host_file(item.file, bytes, error);
}

// The files of a save or a load, one transfer each, in order, up to the
// first that fails; 0, or -1 with the reason in error.
int transfer_all(const Options& options, Client& client, std::vector<SaveItem>& items, std::string& error) {
  const std::vector<FileItem>& files = options.command.files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::vector<std::uint8_t> loaded;
    std::vector<std::uint8_t>& bytes = options.command.verb == Verb::SAVE ? items[i].bytes : loaded;
    if (transfer(options, client, files[i], bytes, error) == 0) continue;
    if (files.size() > 1) {
      error = files[i].name + ": " + error + " (" + std::to_string(i) + " of " + std::to_string(files.size()) +
              " files done, the rest not moved)";
    }
    return -1;
  }
  return 0;
}

// Gives 0, or -1 with the reason in error.
int run(const Options& options, Client& client, std::vector<SaveItem>& items, std::string& error) {
  const Command& command = options.command;
  const auto failed = [&] {
    error = client.error().empty() ? "the server reported an error" : client.error();
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  switch (command.verb) {
    case Verb::DIR:
      if (client.list(bytes) != 0) return failed();
      print_listing(bytes);
      return 0;
    case Verb::SAVE:
    case Verb::LOAD: return transfer_all(options, client, items, error);
    case Verb::KILL: return client.kill(command.name) == 0 ? 0 : failed();
    case Verb::SIZE: {
      std::uint16_t size = 0;
      if (client.size(command.name, size) != 0) return failed();
      std::printf("%u\n", static_cast<unsigned>(size));
      return 0;
    }
    case Verb::CD: return client.select(command.name) == 0 ? 0 : failed();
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
    // The link COM1 is there while a server runs in this directory.
    if (!options.line_given && error.ends_with(std::string(": ") + std::strerror(ENOENT))) {
      error += ": is a server running in this directory?";
    }
    std::fprintf(stderr, "m100: %s\n", error.c_str());
    return 1;
  }
  PolledPort polled(*line, options.cycle);
  ClientPort port(polled);
  Client client(port, options.tries, options.block_check);
  std::unique_ptr<PacketTrace> trace;
  if (trace_file) {
    trace = std::make_unique<PacketTrace>(*trace_file);
    client.set_tap(trace.get());
  }
  const auto start = std::chrono::steady_clock::now();
  // Nothing is sent before every file of a save has been read and checked.
  std::vector<SaveItem> items;
  const int result = options.command.verb == Verb::SAVE && read_files_to_save(options, items, error) != 0
                         ? -1
                         : run(options, client, items, error);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (options.time) std::fprintf(stderr, "m100: %.3f ms\n", took.count());
  if (result != 0) {
    std::fprintf(stderr, "m100: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
