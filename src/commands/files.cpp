#include "files.h"

namespace nb::commands {
static CommandResult pending() { return std::unexpected(std::string("Not yet available")); }
CommandResult save_file(const std::string&, const std::string&) { return pending(); }
CommandResult read_file_base64(const std::string&) { return pending(); }
CommandResult get_device_label() { return pending(); }
CommandResult reveal_in_file_manager(const std::string&) { return pending(); }
}  // namespace nb::commands
