// The V3.0 server program from start to end: CTRL.MDM is read first (without
// its speed line the banner and the message are shown and the program ends,
// the line never opened), then the line COMn is opened, the server built,
// the banner shown with the line in use, the line set to CTRL.MDM's speed
// and sent its modem string; the command loop then runs, the File Transfer
// Utility opened with '+' or ESC, until the utility's choice 4 ends the
// program with the screen as it is (the host puts its terminal back).
//
// The host is reached only through the pieces in Host.
#pragma once

#include <string_view>

namespace crate {

struct Host;

inline constexpr std::string_view V3_NO_MEMORY_MESSAGE = "\aCannot allocate 29k of memory buffer!\n\r";

// Runs the program on the line COM<port>; its exit status: 0 after the
// utility's choice 4 (a headless server runs until a signal ends it), 1 when
// CTRL.MDM cannot be read, the buffer cannot be taken or the line refuses
// the speed (each with its message on the console), when the line cannot be
// opened (the reason on the host's error output), or when it is lost for
// good (a connection that ended, or any loss with end_when_line_lost).
[[nodiscard]] int run_v3_server(Host& host, int port);

}  // namespace crate
