#pragma once
#include <cstdint>

#include "common/app_handle.h"

namespace nb::lan {

inline constexpr std::uint16_t kLanPort = 18923;

// Starts the detached LAN server thread on 0.0.0.0:port; never joined.
void start_lan_server_thread(AppHandle& app, std::uint16_t port = kLanPort);

}  // namespace nb::lan
