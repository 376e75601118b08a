// libFuzzer entry point: receive_packet fed by a fake line.
#include "receive_packet_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crate::fuzz::run_receive_packet({data, size});
  return 0;
}
