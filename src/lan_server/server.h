#pragma once
// The LAN server that peers post clips and files to.
#include <cstdint>
#include <memory>
#include <string>

#include "common/app_handle.h"
#include "limits.h"

namespace nb::lan {

inline constexpr std::uint16_t kLanPort = 18923;

// Starts the detached LAN server thread on 0.0.0.0:port; never joined.
void start_lan_server_thread(AppHandle& app, std::uint16_t port = kLanPort);

// Body of the LAN thread: binds, serves for the life of the process, returns when serving ended.
void lan_server_thread(AppHandle& app, std::uint16_t port);

// The server itself, with one single-threaded event loop. The program runs it on 0.0.0.0;
// tests bind 127.0.0.1 and port 0 and stop it again.
class LanServer {
 public:
  LanServer(AppHandle& app, std::uint16_t port, std::string bind_address = "0.0.0.0",
            const ServerLimits& limits = default_limits());
  ~LanServer();
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;

  // Prints "[LAN] HTTP server listening on ..." or "[LAN] Failed to bind ...".
  bool bind();
  std::uint16_t port() const;  // the bound port
  bool is_ipv4() const;
  void run();                                // serves until stop()
  std::uint64_t body_memory_in_use() const;  // held for unfinished bodies now
  void stop();                               // from any thread

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace nb::lan
