// m100: the Model 100's side of the line, as a command-line program.
//
//   m100 [--line PATH | --connect HOST:PORT [--telnet]] [--time] [--max BYTES] [--trace FILE]
//        dir | save FILE [NAME]
//        | save FILE FILE FILE... | load NAME [FILE] | load NAME NAME NAME... | kill NAME
//        | size NAME | cd [NAME.SD]
//
// It talks to a CRATE server over a serial device, the COM1 link that the
// server publishes, or a TCP connection to a server's --listen, prints the server's "PC: ..." text on any error, and
// exits 0 on success, 1 on a failure and 2 on a usage error.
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
#include "m100/client_port.h"
#include "m100/host.h"
#include "m100/options.h"
#include "link/packet_trace.h"
#include "platform/log_file_posix.h"
#include "platform/log_sink.h"
#include "platform/network_line_posix.h"
#include "platform/serial_line_posix.h"

#ifndef CRATE_VERSION
#define CRATE_VERSION "unknown"
#endif

namespace {

using namespace crate;
using namespace crate::m100;

void print_listing(const std::vector<std::uint8_t>& listing) {
  std::string text(listing.begin(), listing.end());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    line.erase(line.find_last_not_of(' ') + 1);
    // A damaged name's bytes never reach the terminal as they are.
    std::printf("%s\n", escaped_text(line).c_str());
    start = end + 2;
  }
}

// A file to move: a host file to save is read before anything is sent.
struct SaveItem {
  const FileItem* item;
  std::vector<std::uint8_t> bytes;
};

// Why a host file cannot be saved (unreadable, or more than the server
// holds), or empty when it can; its bytes are read into bytes.
std::string save_problem(const Options& options, const FileItem& item, std::vector<std::uint8_t>& bytes) {
  std::string error;
  if (read_host_file(item.file, bytes, error) != 0) return error;
  if (bytes.size() <= options.max_file_size) return {};
  return (item.file == "-" ? std::string("standard input") : escaped_text(item.file)) + ": " +
         std::to_string(bytes.size()) + " bytes, more than the server holds (" + std::to_string(options.max_file_size) +
         " bytes; --max BYTES for another server)";
}

// The files that go, in order, each host file of a save read. A file whose
// name is refused is told on standard error and left out (a run of one file
// never gets here with one); a host file that cannot be read or is larger
// than the server holds, or one that a load would write over a file of a
// store with, stops the run before anything is sent. Gives the
// count left out, or -1 with the reason in error.
int files_to_move(const Options& options, std::vector<SaveItem>& items, std::string& error) {
  int left_out = 0;
  for (const FileItem& item : options.command.files) {
    if (!item.refused.empty()) {
      std::fprintf(stderr, "m100: %s (not moved)\n", item.refused.c_str());
      ++left_out;
      continue;
    }
    SaveItem move{&item, {}};
    if (options.command.verb == Verb::SAVE) {
      error = save_problem(options, item, move.bytes);
    } else if (error = store_file_problem(item.file); !error.empty()) {
      error += ": give another FILE (m100 load " + item.name + " FILE)";
    }
    if (!error.empty()) return -1;
    items.push_back(std::move(move));
  }
  return left_out;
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
    error = client.error().empty() ? "the server reported an error" : escaped_text(client.error());
    return -1;
  }
  return save ? 0 : write_host_file(item.file, bytes, error);
}

// The files of a save or a load, one transfer each, in order, up to the
// first that fails; 0, or -1 with the reason in error.
int transfer_all(const Options& options, Client& client, std::vector<SaveItem>& items, std::string& error) {
  const std::size_t count = options.command.files.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::vector<std::uint8_t> loaded;
    std::vector<std::uint8_t>& bytes = options.command.verb == Verb::SAVE ? items[i].bytes : loaded;
    if (transfer(options, client, *items[i].item, bytes, error) == 0) continue;
    if (count > 1) {
      error = items[i].item->name + ": " + error + " (" + std::to_string(i) + " of " + std::to_string(count) +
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
    error = client.error().empty() ? "the server reported an error" : escaped_text(client.error());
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
  take_broken_pipes_as_errors();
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
  if (options.version) {
    std::printf("m100 (CRATE) %s\n", CRATE_VERSION);
    return 0;
  }
  std::string error;
  std::unique_ptr<PosixLogFile> trace_file;
  if (!options.trace.empty()) {
    trace_file =
        options.trace == "-" ? PosixLogFile::standard_error() : PosixLogFile::open(options.trace, "the trace", error);
    if (!trace_file) {
      std::fprintf(stderr, "m100: %s\n", error.c_str());
      return 1;
    }
    trace_file->tell_first_failure("m100", " (the transfer goes on without those lines)");
  }
  std::unique_ptr<SerialLine> line;
  if (options.connect) {
    const NetworkLineSettings settings{.telnet = options.telnet ? TelnetMode::ON : TelnetMode::OFF};
    line = NetworkLine::connect(*options.connect, settings, error);
  } else {
    line = PosixSerialLine::open_device(options.line, error, SerialLock::SHARED);
    // The link COM1 is there while a server runs in this directory.
    if (!line && !options.line_given && error.ends_with(std::string(": ") + std::strerror(ENOENT))) {
      error += ": is a server running in this directory?";
    }
  }
  if (!line) {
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
  const bool moves = options.command.verb == Verb::SAVE || options.command.verb == Verb::LOAD;
  const int left_out = moves ? files_to_move(options, items, error) : 0;
  int result = left_out < 0 ? -1 : 0;
  if (result == 0 && !options.cd_first.empty() && client.select(options.cd_first) != 0) {
    error = client.error().empty() ? "the server reported an error" : client.error();
    result = -1;
  }
  if (result == 0) result = run(options, client, items, error);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (options.time) std::fprintf(stderr, "m100: %.3f ms\n", took.count());
  if (result != 0) {
    std::fprintf(stderr, "m100: %s\n", error.c_str());
    return 1;
  }
  if (left_out > 0) {
    std::fprintf(stderr, "m100: %d of %zu files not moved\n", left_out, options.command.files.size());
    return 1;
  }
  // A listing's reader that went away (m100 dir | head -1) is told too.
  if (flush_standard_output(error) != 0) {
    std::fprintf(stderr, "m100: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
