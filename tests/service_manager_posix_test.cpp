#include "platform/service_manager_posix.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace crate {
namespace {

TEST(ServiceReadyMessage, StatusStaysOneFieldOfPrintableText) {
  struct Case {
    std::string_view status;
    std::string_view message;
  };
  const Case cases[] = {
      {"COM1 at 9600 bit/s: /dev/ttyUSB0", "READY=1\nSTATUS=COM1 at 9600 bit/s: /dev/ttyUSB0"},
      {"", "READY=1\nSTATUS="},
      // A device named with a line end cannot add a field of its own.
      {"/dev/x\nSTOPPING=1", "READY=1\nSTATUS=/dev/x?STOPPING=1"},
      {std::string_view("a\0b\t\x7f\xc3\xa9", 7), "READY=1\nSTATUS=a?b????"},
  };
  for (const Case& c : cases) EXPECT_EQ(service_ready_message(c.status), c.message) << c.status;
}

TEST(NotifyServiceReady, WithoutAServiceManagerNothingHappens) {
  unsetenv("NOTIFY_SOCKET");
  notify_service_ready("COM1 at 9600 bit/s: /dev/ttyUSB0");  // neither fails nor blocks
}

}  // namespace
}  // namespace crate
