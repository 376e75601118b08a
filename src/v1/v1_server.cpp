/*
 * Assembles the V1.0 program from its parts and turns its outcome into an exit status.
 * run_v1_server builds the emulated terminal, opens the line and wraps it as a port, then hands
 * them to serve, which starts the server and stays in the command loop until that ends. What the
 * driver writes collects on the PC screen and reaches the host only when the renderer draws it, so
 * code that waits or ends has to render first.
 */
#include "v1/v1_server.h"

#include "core/ansi_screen.h"
#include "core/edition.h"
#include "core/server.h"
#include "core/server_start.h"
#include "platform/console.h"
#include "v1/pc_keyboard_console.h"
#include "v1/pc_text_screen.h"
#include "platform/serial_line.h"
#include "utility/transfer_utility.h"
#include "utility/utility_profile.h"
#include "v1/terminal_driver.h"
#include "v1/v1_server_screen.h"
#include "v1/v1_utility_screen.h"

namespace crate {

bool DriverKeys::key_waiting() { return keyboard_.key_waiting(); }

int DriverKeys::read_key() { return driver_.term_read_key(); }

namespace {

constexpr std::string_view PROGRAM_NAME = "crate1";

// The screen side of the program: the emulated PC screen, its drawing on the
// host, the keyboard that draws before it waits, and the driver over them.
struct V1Terminal {
  // The keyboard's callback captures this, so the object must stay at the address where it was
  // built.
  explicit V1Terminal(Host& host)
      : renderer(screen, host.console),
        keyboard(host.console, [this] { renderer.render(); }),
        driver(screen, keyboard, host.files) {
    if (host.host_size) renderer.set_host_size_source(host.host_size);
  }

  // Members are built in declaration order, and the renderer, keyboard and driver refer to earlier
  // ones; keep this order.
  PcTextScreen screen;
  PcScreenRenderer renderer;
  ConsoleKeyboard keyboard;
  TerminalDriver driver;
};

void put_message(Console& console, std::string_view text) {
  put_text(console, text);
  console.flush();
}

std::unique_ptr<SerialLine> open_com1(Host& host, std::string& device) {
  std::string error;
  // With no open_line set, the line is null and error stays empty, which gives "crate1: Can't open
  // COM1".
  std::unique_ptr<SerialLine> line = host.open_line ? host.open_line(error, device) : nullptr;
  std::string message(PROGRAM_NAME);
  if (!line) {
    message += ": " + (error.empty() ? std::string("Can't open COM1") : error) + "\n";
  } else if (host.headless) {
    // A headless run skips only the success message; a failure is still reported.
    return line;
  } else {
    message += ": COM1 is " + device + "\n";
  }
  put_message(host.console, message);
  return line;
}

// From the banner on: the server, its loop, and the end through choice 4.
int serve(Host& host, V1Terminal& terminal, SerialInterrupt& serial, RingPort& port, const std::string& device) {
  V1ServerScreen drawn_screen(terminal.driver);
  SilentServerScreen silent_screen;
  // The cast gives both arms the common base type, so the reference binds to the chosen screen
  // itself and not to a copy.
  ServerScreen& server_screen = host.headless ? static_cast<ServerScreen&>(silent_screen) : drawn_screen;
  const std::unique_ptr<Server> server = start_server(V1_EDITION, host, port, server_screen, NO_MEMORY_MESSAGE);
  if (!server) return 1;
  std::string error;
  if (serial.serial_open_interrupt(error) != 0) {
    put_message(host.console, std::string(PROGRAM_NAME) + ": " + error + "\n");
    return 1;
  }
  if (host.on_start) host.on_start(*server, device, V1_LINE_SPEED);

  DriverKeys driver_keys(terminal.keyboard, terminal.driver);
  V1UtilityScreen utility_screen(terminal.driver, terminal.keyboard);
  const LoopEnd end = serve_until_exit(*server, host, driver_keys, [&] {
    return run_transfer_utility(*server, utility_screen, host.drives, V1_UTILITY);
  });

  // Choice 4 clears the screen; a line lost for good leaves it as it is.
  if (end == LoopEnd::UTILITY_EXIT) terminal.driver.term_clear_screen();
  serial.serial_shutdown();
  // The clear above changed only the emulated screen, and no further wait will draw it, so it is
  // rendered here before the host terminal is restored.
  terminal.renderer.render();
  terminal.renderer.restore();
  return end == LoopEnd::UTILITY_EXIT ? 0 : 1;
}

}  // namespace

int run_v1_server(Host& host) {
  V1Terminal terminal(host);
  if (terminal.driver.term_load(TERMINAL_DEFINITION_FILE) != 0) {
    put_message(host.console, NO_DEFINITION_MESSAGE);
    return 1;
  }
  std::string device;
  const std::unique_ptr<SerialLine> line = open_com1(host, device);
  if (!line) return 1;
  SerialInterrupt serial(*line, host.clock);
  RingPort port(serial, host.cycle);
  if (!host.headless) {
    // The hook holds references to terminal and line; both are declared before port and so outlive
    // it.
    port.set_before_wait([&terminal, &line] {
      line->deliver_events();
      terminal.renderer.render();
    });
  }
  return serve(host, terminal, serial, port, device);
}

}  // namespace crate
