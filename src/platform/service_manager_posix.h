// The service manager that may have started the program (systemd, for a
// unit of Type=notify): told once, when the server is ready to serve, with a
// line of status that `systemctl status` shows; and the listening sockets it
// may have passed (a .socket unit). Outside such a service (no
// NOTIFY_SOCKET in the environment), or in a build without libsystemd,
// nothing is sent and nothing fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crate {

// The message that says so: "READY=1\nSTATUS=" and the status, in which every
// character below a blank or above '~' (a line end in a device's name, say)
// is written '?', so that it stays one field.
std::string service_ready_message(std::string_view status);

// Sends service_ready_message(status) to the service manager, if there is
// one. A failure to send is dropped: a server serves all the same.
void notify_service_ready(std::string_view status);

// The listening sockets that the service manager passed (socket activation:
// sd_listen_fds), taken out of the environment so that no child takes them
// for its own; empty when none were passed (or in a build without
// libsystemd). A descriptor that is not a listening stream socket is
// refused: nullopt, with the reason in error.
std::optional<std::vector<int>> service_manager_sockets(std::string& error);

}  // namespace crate
