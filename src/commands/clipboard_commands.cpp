#include "clipboard_commands.h"

#include <mutex>
#include <system_error>

#include "clipboard/clipboard.h"
#include "common/logging.h"

namespace nb::commands {
namespace {

// Switches the listening flag; the lock is held only for the test-and-set. Starting answers
// whether it was on already: a page back after its web process ended finds the watch it left
// running, and every change since came to it as an event.
CommandResult switch_listening(AppState& state, bool on) {
  auto logger = log::get(log::kCommands);
  bool was = false;
  try {
    std::lock_guard lock(state.listening_mutex);
    was = state.listening;
    if (state.listening == on) {
      logger->debug(on ? "Clipboard listener already active" : "Clipboard listener already inactive");
    } else {
      state.listening = on;
      logger->info(on ? "Clipboard listener started" : "Clipboard listener stopped");
    }
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("Failed to acquire lock: ") + e.what());
  }
  return on ? CommandResult(OrderedJson(was)) : ok_null();
}

}  // namespace

CommandResult get_clipboard(AppState& state) {
  auto text = clipboard::read_clipboard_text(state.display_server);
  if (!text) return std::unexpected(text.error());
  return OrderedJson(std::move(*text));
}

CommandResult set_clipboard(AppState& state, const std::string& content) {
  if (auto ok = clipboard::write_clipboard_text(state.display_server, content); !ok) return std::unexpected(ok.error());
  return ok_null();
}

CommandResult start_listening(AppState& state) { return switch_listening(state, true); }

CommandResult stop_listening(AppState& state) { return switch_listening(state, false); }

CommandResult read_clipboard_content(AppState& state) {
  auto text = clipboard::read_clipboard_text(state.display_server);
  OrderedJson content = OrderedJson::object();
  if (text && !text->empty()) {
    content["content_type"] = "text";
    content["text"] = std::move(*text);
  } else {
    content["content_type"] = "empty";
    content["text"] = nullptr;
  }
  content["file_paths"] = nullptr;
  content["html"] = nullptr;
  return content;
}

}  // namespace nb::commands
