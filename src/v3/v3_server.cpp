#include "v3/v3_server.h"

#include <memory>
#include <string>

#include "core/ansi_screen.h"
#include "core/edition.h"
#include "core/host.h"
#include "core/line_config.h"
#include "core/server.h"
#include "core/server_start.h"
#include "link/polled_port.h"
#include "platform/console.h"
#include "platform/serial_line.h"
#include "utility/transfer_utility.h"

namespace crate {

namespace {

class ConsoleKeys final : public CommandKeys {
 public:
  explicit ConsoleKeys(Console& console) : console_(console) {}
  bool key_waiting() override { return console_.key_waiting(); }
  int read_key() override { return console_.read_key(); }

 private:
  Console& console_;
};

// From the open line on: the server, its loop, and the end through choice 4.
int serve(Host& host, const LineConfig& config, SerialLine& line, const std::string& line_note,
          const std::string& device) {
  PolledPort port = host.headless ? PolledPort(line, host.cycle) : PolledPort(line, host.console, host.cycle);
  AnsiServerScreen drawn_screen(host.console, host.clock, line_note);
  SilentServerScreen silent_screen;
  ServerScreen& screen = host.headless ? static_cast<ServerScreen&>(silent_screen) : drawn_screen;
  const std::unique_ptr<Server> server = start_server(V3_EDITION, host, port, screen, V3_NO_MEMORY_MESSAGE);
  if (!server) return 1;
  std::string error;
  if (apply_line_config(config, line, error) != 0) {
    put_text(host.console, error + "\n\r");
    host.console.flush();
    return 1;
  }
  if (report_line_config(config, host.console) != 0) return 1;
  if (host.on_start) host.on_start(*server, device, bits_per_second(config.speed_byte));

  ConsoleKeys keys(host.console);
  const LoopEnd end =
      serve_until_exit(*server, host, keys, [&] { return run_transfer_utility(*server, host.console, host.drives); });
  return end == LoopEnd::UTILITY_EXIT ? 0 : 1;
}

}  // namespace

int run_v3_server(Host& host, int port) {
  // CTRL.MDM is read before the port is touched: a file without its speed
  // line ends the program with the line never opened, nor a COMn link made.
  const LineConfig config = take_line_config(host.files);
  if (!config.speed_read) {
    if (!host.headless) show_v3_banner(host.console, {});
    (void)report_line_config(config, host.console);  // always a failure here
    return 1;
  }
  std::string error;
  std::string device;
  const std::unique_ptr<SerialLine> line = host.open_line ? host.open_line(error, device) : nullptr;
  if (!line) {
    if (host.error_output) host.error_output(error);
    return 1;
  }
  return serve(host, config, *line, "Line COM" + std::to_string(port) + ": " + device, device);
}

}  // namespace crate
