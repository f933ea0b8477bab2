#include "sync_helpers.h"

namespace nb::commands {
static CommandResult pending() { return std::unexpected(std::string("Not yet available")); }
CommandResult get_file_size(const std::string&) { return pending(); }
CommandResult get_device_fingerprint() { return pending(); }
CommandResult send_notification(const std::string&, const std::string&) { return pending(); }
CommandResult upload_file_to_url(const std::string&, const std::string&, const std::string&) { return pending(); }
CommandResult upload_file_from_path(AppHandle&, const std::string&, const std::string&, const std::string&,
                                    const std::string&) { return pending(); }
}  // namespace nb::commands
