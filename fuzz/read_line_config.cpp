// libFuzzer entry point: read_line_config over in-memory files and a fake line.
#include "line_config_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crate::fuzz::run_line_config({data, size});
  return 0;
}
