#include "platform/host_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace crate {

namespace {

int fail(std::string& error, const std::string& path, const char* what) {
  error = what + (" " + path) + ": " + std::strerror(errno);
  return -1;
}

}  // namespace

int read_host_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  if (path == "-") {
    std::vector<std::uint8_t> data;
    int c = 0;
    while ((c = std::getchar()) != EOF) data.push_back(static_cast<std::uint8_t>(c));
    bytes = std::move(data);
    return 0;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, path, "cannot open");
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(error, path, "cannot read");
  return 0;
}

int write_host_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  if (path == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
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
