// Every input kept in fuzz/corpus/ (the seeds, and any input that once broke
// something) run through its fuzz target's harness, so that the normal and
// the sanitizer builds of the tests hold what the fuzz targets found. A
// broken invariant aborts the test program with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "directory_harness.h"
#include "file_header_harness.h"
#include "key_decoder_harness.h"
#include "line_config_harness.h"
#include "receive_file_harness.h"
#include "receive_packet_harness.h"
#include "serve_request_harness.h"
#include "store_check_harness.h"
#include "telnet_line_harness.h"
#include "terminal_harness.h"
#include "visicalc_harness.h"

namespace crate {
namespace {

namespace fs = std::filesystem;

struct FuzzTarget {
  const char* name;  // the target, and its directory in fuzz/corpus/
  void (*run)(std::span<const std::uint8_t>);
};

const FuzzTarget TARGETS[] = {
    {"receive_packet", fuzz::run_receive_packet},
    {"parse_file_header", fuzz::run_file_header},
    {"receive_file", fuzz::run_receive_file},
    {"read_line_config", fuzz::run_line_config},
    {"term_load", fuzz::run_terminal},
    {"export_visicalc", fuzz::run_visicalc},
    {"load_directory_file", fuzz::run_directory},
    {"key_decoder", fuzz::run_key_decoder},
    {"serve_request", fuzz::run_serve_request},
    {"store_check", fuzz::run_store_check},
    {"telnet_line", fuzz::run_telnet_line},
};

std::vector<std::uint8_t> bytes_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzCorpusTest : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzCorpusTest, EveryKeptInputHoldsTheInvariants) {
  const fs::path directory = fs::path(CRATE_SOURCE_DIR) / "fuzz" / "corpus" / GetParam().name;
  ASSERT_TRUE(fs::is_directory(directory)) << directory;
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  EXPECT_FALSE(inputs.empty()) << "no input kept for " << GetParam().name;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const std::vector<std::uint8_t> bytes = bytes_of_file(input);
    GetParam().run(bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusTest, ::testing::ValuesIn(TARGETS),
                         [](const ::testing::TestParamInfo<FuzzTarget>& target) {
                           return std::string(target.param.name);
                         });

}  // namespace
}  // namespace crate
