#include "platform/service_manager_posix.h"

#ifdef CRATE_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace crate {

std::string service_ready_message(std::string_view status) {
  std::string message = "READY=1\nSTATUS=";
  for (const char c : status) message += (c < ' ' || c > '~') ? '?' : c;
  return message;
}

void notify_service_ready(std::string_view status) {
#ifdef CRATE_HAVE_LIBSYSTEMD
  (void)sd_notify(0, service_ready_message(status).c_str());
#else
  (void)status;
#endif
}

}  // namespace crate
