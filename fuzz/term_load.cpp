// libFuzzer entry point: term_load with term_put_string.
#include "terminal_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crate::fuzz::run_terminal({data, size});
  return 0;
}
