#pragma once
// The clipboard commands the page invokes.
#include "common/app_state.h"
#include "common/command.h"

namespace nb::commands {

CommandResult get_clipboard(AppState& state);
CommandResult set_clipboard(AppState& state, const std::string& content);
CommandResult start_listening(AppState& state);
CommandResult stop_listening(AppState& state);
CommandResult read_clipboard_content(AppState& state);

}  // namespace nb::commands
