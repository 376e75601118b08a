// libFuzzer entry point: parse_file_header with decode_data.
#include "file_header_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crate::fuzz::run_file_header({data, size});
  return 0;
}
