#include "lan_client.h"

namespace nb::commands {
static CommandResult pending() { return std::unexpected(std::string("Not yet available")); }
CommandResult lan_send_clip(const std::string&, const std::string&, const std::string&, const LanSender&) { return pending(); }
CommandResult lan_send_file(const std::string&, const std::string&, const std::string&, const std::string&,
                            const LanSender&) { return pending(); }
CommandResult lan_download_file(const std::string&, const std::string&) { return pending(); }
CommandResult get_local_ip() { return pending(); }
}  // namespace nb::commands
