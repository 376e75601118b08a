// libFuzzer entry point: a telnet peer's bytes through the telnet filter to
// the packet reader.
#include "telnet_line_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crate::fuzz::run_telnet_line({data, size});
  return 0;
}
