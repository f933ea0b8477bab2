#pragma once
#include <functional>

#include "common/app_state.h"
#include "common/command.h"

namespace nb::commands {

CommandResult get_clipboard(AppState& state);
CommandResult set_clipboard(AppState& state, const std::string& content);
CommandResult start_listening(AppState& state);
CommandResult stop_listening(AppState& state);
CommandResult read_clipboard_content(AppState& state);

// Runs `task` on the clipboard commands' own thread, one after the other in
// the order given. Their tool runs may wait on a selection owner, which can be
// the GTK thread itself, so they never run there.
void run_clipboard_task(std::function<void()> task);

}  // namespace nb::commands
