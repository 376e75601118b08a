// The ports COM1 and COM2 of a server: an entry "COMn" in the current
// directory that leads to the user's device, or a pseudo-terminal line
// (serial_line_posix.h) published there under that name.
//
// A pseudo-terminal line is published as a symbolic link (COM1) to its other
// end, with an owner record beside it (".COM1.owner": the process number and
// the link's target, each on a line), both removed when the line is
// destroyed, at exit and on the signals of exit_cleanup_posix.h. The server
// holds an exclusive flock on its record while it lives. A link is a
// server's exactly when a record names its target; any other link, dangling
// or not, is the user's own and is never replaced or removed. A server killed
// outright leaves its link and record, and the kernel soon gives that
// terminal's number to another pseudo-terminal, so the next start goes by the
// record, not by where the link leads: a link whose record nobody holds is
// replaced by the new server's in one rename, so that a client arriving
// meanwhile finds the old link or the new one, never none.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/serial_line.h"
#include "platform/serial_line_posix.h"
#include "platform/server_entry_names.h"

namespace crate {

// The owner record of the link COMn is ".COMn.owner" (owner_record_name),
// written whole to ".COMn.owner.tmp" and renamed into place.
inline constexpr std::size_t OWNER_RECORD_SIZE = SERIAL_PATH_SIZE + 32;  // a pid and a path

// Opens the port COMn (n = port_number, 1 or 2) in the order of the host: an
// entry "COMn" in the current directory is opened as the device; with none, a
// pseudo-terminal is opened and published as the link "COMn". A link that an
// owner record names is no device of the user's: while its server runs the
// port is refused as in use, and one left by a server that was killed is
// replaced. Any other entry, a link that leads nowhere too, is the user's
// device and is opened as such ("Can't open COM1: No such file or directory
// (/dev/ttyUSB7)" for an adapter unplugged; a link into a pseudo-terminal
// that is gone, left by a server killed after its record was removed, adds
// "remove COM1 if no server runs in this directory"). Servers starting in
// the same directory take turns here (an exclusive flock on the directory),
// so that none removes another's fresh link. On success, device_shown tells which
// device is in use ("/dev/ttyUSB0", or "/dev/pts/3, a pseudo-terminal
// (attach at ./COM1)"); on failure nullptr, and error holds a message naming
// the port and the device ("COM1 is in use by another program
// (/dev/ttyUSB0)").
// When a device is opened, open_note (if given) gets what its open found
// worth a line in the log (see PosixSerialLine::open_note).
std::unique_ptr<SerialLine> open_serial_port(int port_number, std::string& error, std::string& device_shown,
                                             std::string* open_note = nullptr);

// The line of a server: the device given with --line, opened as it is (no
// link is published), or with an empty device the port COMn found or
// published as open_serial_port does. device_shown, error and open_note as
// there.
std::unique_ptr<SerialLine> open_server_line(const std::string& device, int port_number, std::string& error,
                                             std::string& device_shown, std::string* open_note = nullptr);

}  // namespace crate
