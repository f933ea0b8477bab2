#pragma once
// Routes the page's commands to their bodies and to the thread each runs on.
#include "common/app_handle.h"
#include "common/app_state.h"
#include "common/command.h"

namespace nb::commands {

struct CommandContext {
  AppStatePtr state;
  AppHandle* app = nullptr;
};

// All command names the dispatcher knows, in table order.
const std::vector<std::string>& command_names();

// Returns false when the name is not one of ours (the shell then answers
// "Command <name> not found"). Main-thread commands settle before returning;
// async ones settle later from their worker lane or the HTTP loop.
bool invoke_handler(const std::string& name, const Json& args, Responder respond, const CommandContext& ctx);

}  // namespace nb::commands
