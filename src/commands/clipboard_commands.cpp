#include "clipboard_commands.h"

namespace nb::commands {
static CommandResult pending() { return std::unexpected(std::string("Not yet available")); }
CommandResult get_clipboard(AppState&) { return pending(); }
CommandResult set_clipboard(AppState&, const std::string&) { return pending(); }
CommandResult start_listening(AppState&) { return pending(); }
CommandResult stop_listening(AppState&) { return pending(); }
CommandResult read_clipboard_content(AppState&) { return pending(); }
}  // namespace nb::commands
