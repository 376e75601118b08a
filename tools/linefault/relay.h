// The relay of linefault: the server's line on one side, a pseudo-terminal of
// its own (published as a symbolic link) on the other, every byte passed
// through a Direction of fault_plan.h.
#pragma once

#include <cstdint>
#include <string>

#include "fault_plan.h"

namespace crate::linefault {

struct RelayOptions {
  std::string line = "COM1";     // the server's side: its COM link or a device
  std::string line_pty;          // if set: the server's side is a pty of the relay's own, published as this link
  std::string publish = "M100";  // the link made for the client's side
  std::uint64_t seed = 1;
  FaultRates rates;
  Pace pace;
};

// Relays until SIGTERM, SIGINT or SIGHUP, or until the server's side hangs
// up, then writes the fault counts of both directions to standard error and
// removes the published link. 0, or -1 with the reason in error.
int run_relay(const RelayOptions& options, std::string& error);

}  // namespace crate::linefault
