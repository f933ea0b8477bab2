#pragma once
// A TCP socket on 127.0.0.1 at a port the kernel picks, for the native tests'
// local servers and for ports known to refuse connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

namespace nb::test {

struct LoopbackSocket {
  int fd = -1;
  std::uint16_t port = 0;
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// Bound, and listening when `backlog` > 0; a bound socket that does not listen
// refuses connections. `prepare` sees the socket before it is bound.
inline LoopbackSocket bind_loopback(int backlog, const std::function<void(int)>& prepare = {}) {
  LoopbackSocket s;
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (prepare) prepare(s.fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (backlog > 0) ::listen(s.fd, backlog);
  socklen_t len = sizeof addr;
  ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(addr.sin_port);
  return s;
}

}  // namespace nb::test
