/*
 * Opens the listening sockets of a server and accepts connections from them. open_or_take asks the
 * service manager first and falls back to open, which binds one socket for each address that the
 * host resolves to. A Listener is had whole or not at all: when one address fails, the half-filled
 * object is destroyed and its destructor closes the sockets bound so far.
 */
#include "platform/listener_posix.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/service_manager_posix.h"

namespace crate {
namespace {

void set_option(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

// Asks the socket rather than repeating the address wanted, so that port 0 is shown as the port
// the kernel chose.
std::string local_address(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  return address_text(address);
}

void join(std::string& shown, const std::string& more) { shown += (shown.empty() ? "" : ", ") + more; }

}  // namespace

Listener::~Listener() { close_all(); }

void Listener::close_all() {
  for (const int fd : sockets_) ::close(fd);
  // Emptied so that the destructor, or a second call, does not close descriptor numbers that may
  // since have been given out again.
  sockets_.clear();
}

std::unique_ptr<Listener> Listener::open(const ListenAddress& address, std::string& error) {
  const std::string wanted = address.host + ":" + std::to_string(address.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int looked_up = ::getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
  if (looked_up != 0) {
    error = "Can't listen at " + wanted + ": " + ::gai_strerror(looked_up);
    return nullptr;
  }
  std::unique_ptr<Listener> listener(new Listener());
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
    if (fd < 0) {
      error = "Can't listen at " + wanted + ": " + std::strerror(errno);
      break;
    }
    // Must come before bind, which could otherwise refuse the port while connections of an earlier
    // run linger in TIME_WAIT.
    set_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    // Each family on a socket of its own, so that both may take the port.
    if (at->ai_family == AF_INET6) set_option(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    if (::bind(fd, at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd, LISTEN_BACKLOG) != 0) {
      error = "Can't listen at " + wanted + ": " + std::strerror(errno);
      ::close(fd);
      break;
    }
    listener->sockets_.push_back(fd);
    join(listener->shown_, local_address(fd));
  }
  ::freeaddrinfo(found);
  // error doubles as the loop's failure mark, so it must be empty when open is called: text left
  // in it would turn success into nullptr.
  if (!error.empty() || listener->sockets_.empty()) {
    if (error.empty()) error = "Can't listen at " + wanted + ": no address";
    return nullptr;
  }
  return listener;
}

std::unique_ptr<Listener> Listener::open_or_take(const ListenAddress& address, std::string& error) {
  const std::optional<std::vector<int>> passed = service_manager_sockets(error);
  if (!passed) return nullptr;
  if (passed->empty()) return open(address, error);
  std::unique_ptr<Listener> listener(new Listener());
  // Passed sockets get here the flags that open asks for at creation.
  for (const int fd : *passed) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    listener->sockets_.push_back(fd);
    join(listener->shown_, local_address(fd));
  }
  listener->shown_ += " (from the service manager)";
  return listener;
}

int Listener::accept_from(int socket, sockaddr_storage& peer) {
  for (;;) {
    // Set anew for each try, as accept4 overwrites it. The accepted socket is blocking: Linux does
    // not hand down O_NONBLOCK.
    socklen_t length = sizeof peer;
    const int fd = ::accept4(socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace crate
