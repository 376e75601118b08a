#include <unistd.h>

#include <cstdio>
#include <utility>

#include "m100/host.h"

namespace crate::m100 {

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
