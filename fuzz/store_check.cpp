// libFuzzer entry point: the whole-store check and the salvage of directory
// files, on a store image made of the input.
#include "store_check_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crate::fuzz::run_store_check({data, size});
  return 0;
}
