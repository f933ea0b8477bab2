#include "server.h"

namespace nb::lan {
void start_lan_server_thread(AppHandle&, std::uint16_t) {}
}  // namespace nb::lan
