#pragma once
// State shared by the commands and the clipboard monitor.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace nb {

enum class DisplayServer { X11 = 0, Wayland = 1, Unknown = 2 };

constexpr std::string_view to_string(DisplayServer d) {
  switch (d) {
    case DisplayServer::X11: return "X11";
    case DisplayServer::Wayland: return "Wayland";
    default: return "Unknown";
  }
}

// Shared between the command (main) thread and the clipboard monitor thread.
struct AppState {
  std::mutex listening_mutex;
  bool listening = false;  // guarded by listening_mutex
  const DisplayServer display_server;
  // Where the web engine keeps the page's local storage; set before any thread starts.
  std::filesystem::path web_data_folder;

  explicit AppState(DisplayServer d) : display_server(d) {}

  bool is_listening() {
    std::lock_guard lock(listening_mutex);
    return listening;
  }
};

using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace nb
