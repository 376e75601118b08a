#include "platform/host_file.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/log_sink.h"

namespace crate {

namespace {

constexpr std::size_t READ_CHUNK = 16384;

// The path is escaped where it is not printable: the message goes to a terminal.
int fail(std::string& error, const std::string& path, const char* what) {
  error = what + (" " + escaped_text(path)) + ": " + std::strerror(errno);
  return -1;
}

}  // namespace

int read_host_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::vector<std::uint8_t> data;
  std::array<char, READ_CHUNK> chunk{};
  if (path == "-") {
    for (std::size_t count = 0; (count = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0;) {
      data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    }
    bytes = std::move(data);
    return 0;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, path, "cannot open");
  // In chunks rather than a character at a time: the file is read inside
  // the command that sends it.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    data.insert(data.end(), chunk.begin(), chunk.begin() + in.gcount());
  }
  if (in.bad()) return fail(error, path, "cannot read");
  bytes = std::move(data);
  return 0;
}

int write_host_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  if (path == "-") {
    // An empty vector may hold no buffer at all, which fwrite may not be given.
    if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) ||
        std::fflush(stdout) != 0) {
      return fail(error, "standard output", "cannot write");
    }
    return 0;
  }
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return fail(error, temporary, "cannot create");
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      return fail(error, temporary, "cannot write");
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return fail(error, path, "cannot write");
  }
  return 0;
}

}  // namespace crate
