#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "m100/host.h"
#include "platform/log_sink.h"
#include "store/store_file_names.h"

namespace crate::m100 {

namespace {

std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// True when the host file is named as an entry of a store directory
// (is_store_directory_entry) in a directory that holds a store: one of the
// files of store/store_file_names.h there, in any letter case.
bool is_store_directory_entry_there(const std::string& file) {
  const std::filesystem::path path(file);
  if (!is_store_directory_entry(path.filename().string())) return false;
  const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
  std::error_code error;
  for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    if (is_store_directory_file(upper_case(entry->path().filename().string()))) return true;
  }
  return false;
}

}  // namespace

std::string store_file_problem(const std::string& file) {
  if (file == "-") return {};
  if (is_store_directory_entry_there(file)) return escaped_text(file) + " is a file of the store in its directory";
  // A link is followed by the write: where it leads counts.
  const std::string target = host_file_target(file);
  if (target != file && is_store_directory_entry_there(target)) {
    return escaped_text(file) + " leads to " + escaped_text(target) + ", a file of the store in its directory";
  }
  return {};
}

Progress::Progress(std::string label)
    : enabled_(!label.empty() && isatty(STDERR_FILENO) == 1), label_(std::move(label)) {}

void Progress::show(std::size_t done, std::size_t total) {
  if (!enabled_) return;
  const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
  std::fprintf(stderr, "\r%s: %zu of %zu bytes (%u%%)", label_.c_str(), done, total, percent);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::finish() {
  if (shown_) std::fputc('\n', stderr);
  shown_ = false;
}

}  // namespace crate::m100
