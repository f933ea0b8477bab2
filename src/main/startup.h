#pragma once
// Preparing the process before anything else starts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "common/app_state.h"

namespace nb::startup {

// Environment access, so the start-up rules can be tested with a fake environment.
struct EnvOps {
  std::function<std::optional<std::string>(const std::string&)> get;  // nullopt: not present
  std::function<void(const std::string&, const std::string&)> set;
  std::function<void(const std::string&)> unset;
};
EnvOps process_env();

void apply_gpu_workarounds(EnvOps& env, const std::filesystem::path& drm_dir = "/sys/class/drm");
void remove_foreign_variables(EnvOps& env);
void fix_library_path(EnvOps& env);
DisplayServer detect_display_server(EnvOps& env);

// The two "[Nembrook] WEBKIT_..." lines with the variables' current values.
void write_webkit_lines(EnvOps& env, std::ostream& out);
// "[Nembrook] Detected display server: <X11|Wayland|Unknown>".
void write_display_line(DisplayServer display, std::ostream& out);

// Start-up steps 1 to 6 in order on the real process environment: graphics
// work-arounds, foreign variables, library path, logging, the WEBKIT lines,
// display detection and its line. Call before any GTK or web-view code runs
// and before any other thread exists.
DisplayServer prepare_process(std::ostream& err);

// Raises the soft limit of open files to the hard one: the LAN server, GLib and the web
// view share one descriptor table, and desktop sessions often hand out only 1 024.
// Returns the soft limit in force afterwards.
std::uint64_t raise_open_file_limit();

}  // namespace nb::startup
