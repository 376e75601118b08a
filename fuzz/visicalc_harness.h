// export_visicalc of a spreadsheet that holds the fuzz input, into in-memory
// files. The first byte's bits: 0 a write that fails, 1 a short write, 2 a
// close that fails, 3 the input is the whole stored file (else the records
// follow a blank 157-byte header that the harness puts in front).
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fakes/fake_files.h"
#include "fuzz_support.h"
#include "utility/visicalc_export.h"

namespace crate::fuzz {

// The byte count of every "write H n" call that FakeFiles recorded.
inline std::vector<std::size_t> write_sizes(const std::vector<std::string>& calls) {
  std::vector<std::size_t> sizes;
  for (const std::string& call : calls) {
    if (call.rfind("write ", 0) == 0) sizes.push_back(std::stoul(call.substr(call.rfind(' ') + 1)));
  }
  return sizes;
}

inline void run_visicalc(std::span<const std::uint8_t> input) {
  InputReader in(input);
  const std::uint8_t choice = in.byte();
  std::vector<std::uint8_t> data;
  if ((choice & 8) == 0) data.assign(SHEET_HEADER_SIZE, 0);
  const auto records = in.rest();
  data.insert(data.end(), records.begin(), records.end());

  fakes::FakeFiles files;
  const FileHandle file = files.create("OUT.VC");
  FUZZ_CHECK(file != NO_FILE);
  files.fail_next_write = (choice & 1) != 0;
  if ((choice & 2) != 0) files.short_next_write = choice >> 4;
  files.fail_next_close = (choice & 4) != 0;
  const bool faults = (choice & 7) != 0;

  const int result = export_visicalc(files, file, data);

  FUZZ_CHECK(result == 0 || result == -1);
  FUZZ_CHECK(files.open_handles() == 0);
  FUZZ_CHECK(faults || result == 0);
  // Closed once, by the last call.
  FUZZ_CHECK(std::count(files.calls.begin(), files.calls.end(), "close " + std::to_string(file)) == 1);
  FUZZ_CHECK(files.calls.back() == "close " + std::to_string(file));
  const auto sizes = write_sizes(files.calls);
  FUZZ_CHECK(!sizes.empty());
  for (const std::size_t size : sizes) FUZZ_CHECK(size > 0 && size <= VC_LINE_SIZE);
  if (result == 0) {
    const std::string text = files.text("OUT.VC");
    const VcClosingBlock block = make_closing_block();
    FUZZ_CHECK(text.size() >= block.size());
    FUZZ_CHECK(std::equal(block.begin(), block.end(), text.end() - static_cast<std::ptrdiff_t>(block.size()),
                          [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); }));
    const std::string lines = text.substr(0, text.size() - block.size());
    FUZZ_CHECK(lines.empty() ||
               (lines.front() == '>' && lines.size() >= 6 && lines.compare(lines.size() - 2, 2, "\r\n") == 0));
  }
}

}  // namespace crate::fuzz
