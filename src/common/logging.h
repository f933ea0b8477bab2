#pragma once
// Logging targets and the log filter.
#include <memory>
#include <spdlog/spdlog.h>
#include <string>

namespace nb::log {

// Targets used by the native side.
inline constexpr const char* kCommands = "nembrook_desktop_linux::commands";
inline constexpr const char* kTray = "nembrook_desktop_linux::tray";
inline constexpr const char* kClipboard = "nembrook_desktop_linux::clipboard";
inline constexpr const char* kClipboardX11 = "nembrook_desktop_linux::clipboard::x11";
inline constexpr const char* kClipboardWayland = "nembrook_desktop_linux::clipboard::wayland";

// Reads NEMBROOK_LOG (e.g. "debug" or "nembrook_desktop_linux::clipboard=debug,warn")
// and NEMBROOK_LOG_STYLE ("auto", "always", "never"). Errors only when unset.
void init_from_env();

// Level a filter spec gives a target; exposed for tests.
spdlog::level::level_enum level_for(const std::string& spec, const std::string& target);

// A logger per target; created on first use with the level the filter gives it.
std::shared_ptr<spdlog::logger> get(const char* target);

}  // namespace nb::log
