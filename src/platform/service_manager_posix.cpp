/*
 * Tells systemd that the server is ready and collects the listening sockets it passed. Without
 * CRATE_HAVE_LIBSYSTEMD the same calls do nothing or give an empty list, so callers need no build
 * switch.
 */
#include "platform/service_manager_posix.h"

#include <sys/socket.h>

#ifdef CRATE_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace crate {

std::string service_ready_message(std::string_view status) {
  std::string message = "READY=1\nSTATUS=";
  // Bytes from 0x80 up become '?' whether char is signed (below ' ') or not (above '~').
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

std::optional<std::vector<int>> service_manager_sockets(std::string& error) {
  std::vector<int> sockets;
#ifdef CRATE_HAVE_LIBSYSTEMD
  // The 1 unsets the environment variables, so a second call would find no sockets.
  const int count = sd_listen_fds(1);
  if (count < 0) {
    error =
        "the sockets from the service manager cannot be taken (sd_listen_fds: error " + std::to_string(-count) + ")";
    return std::nullopt;
  }
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
    if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0) {
      error = "descriptor " + std::to_string(fd) + " from the service manager is no listening stream socket";
      return std::nullopt;
    }
    sockets.push_back(fd);
  }
#else
  (void)error;
#endif
  return sockets;
}

}  // namespace crate
