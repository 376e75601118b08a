// libFuzzer entry point: export_visicalc over in-memory files.
#include "visicalc_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crate::fuzz::run_visicalc({data, size});
  return 0;
}
