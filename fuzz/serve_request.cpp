// libFuzzer entry point: serve_request, the whole request path of the server.
#include "serve_request_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crate::fuzz::run_serve_request({data, size});
  return 0;
}
