// libFuzzer entry point: the Store's load_directory_file over in-memory files.
#include "directory_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crate::fuzz::run_directory({data, size});
  return 0;
}
