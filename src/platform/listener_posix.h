// The listening sockets of a server's --listen: bound to the address given
// (every address that a name stands for, IPv4 and IPv6 each on a socket of
// its own), or those that the service manager passed (socket activation).
// Connections are accepted one at a time, without blocking; the peer's
// address comes with each.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/network_address_posix.h"

namespace crate {

inline constexpr int LISTEN_BACKLOG = 64;

class Listener {
 public:
  // Binds and listens at address; nullptr with "Can't listen at
  // ADDRESS:PORT: REASON" in error.
  static std::unique_ptr<Listener> open(const ListenAddress& address, std::string& error);
  // The sockets that the service manager passed, when it passed some;
  // otherwise open(address). nullptr with the reason in error.
  static std::unique_ptr<Listener> open_or_take(const ListenAddress& address, std::string& error);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  const std::vector<int>& sockets() const { return sockets_; }
  // Where it listens, as the log says it ("127.0.0.1:6400", several joined
  // by ", "; "(from the service manager)" after sockets that were passed).
  const std::string& shown() const { return shown_; }
  // A connection waiting on socket: its descriptor (close-on-exec), with the
  // peer's address; -1 when none waits.
  static int accept_from(int socket, sockaddr_storage& peer);
  // Closes the sockets (a connection's process keeps none).
  void close_all();

 private:
  Listener() = default;

  std::vector<int> sockets_;
  std::string shown_;
};

}  // namespace crate
