// libFuzzer entry point: the whole receiving state machine.
#include "receive_file_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crate::fuzz::run_receive_file({data, size});
  return 0;
}
