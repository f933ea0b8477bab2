#include "secrets.h"

namespace nb::commands {
static CommandResult pending() { return std::unexpected(std::string("Not yet available")); }
CommandResult secret_read(const std::string&) { return pending(); }
CommandResult secret_write(const std::string&, const std::string&) { return pending(); }
CommandResult secret_remove(const std::string&) { return pending(); }
}  // namespace nb::commands
