// libFuzzer entry point: the key decoder of the host terminal.
#include "key_decoder_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crate::fuzz::run_key_decoder({data, size});
  return 0;
}
