// The service manager that may have started the program (systemd, for a
// unit of Type=notify): told once, when the server is ready to serve, with a
// line of status that `systemctl status` shows. Outside such a service (no
// NOTIFY_SOCKET in the environment), or in a build without libsystemd,
// nothing is sent and nothing fails.
#pragma once

#include <string>
#include <string_view>

namespace crate {

// The message that says so: "READY=1\nSTATUS=" and the status, in which every
// character below a blank or above '~' (a line end in a device's name, say)
// is written '?', so that it stays one field.
std::string service_ready_message(std::string_view status);

// Sends service_ready_message(status) to the service manager, if there is
// one. A failure to send is dropped: a server serves all the same.
void notify_service_ready(std::string_view status);

}  // namespace crate
