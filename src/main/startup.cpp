/*
 * Prepares the process environment before the GUI starts, reading and writing it only through
 * EnvOps, so tests can pass a fake one while process_env binds the real getenv, setenv and
 * unsetenv. prepare_process runs the steps in a fixed order. The GPU step scans the DRM card
 * folders and sets the WEBKIT variables, the listed variables are unset and LD_LIBRARY_PATH is
 * rebuilt. Only then are the WEBKIT lines and the detected display server written, so those lines
 * show the values just set. raise_open_file_limit stands apart and works on the process's resource
 * limit instead.
 */
#include "startup.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <glib.h>
#include <sstream>
#include <sys/resource.h>
#include <vector>

#include "common/fs_util.h"
#include "common/logging.h"
#include "common/text.h"

namespace nb::startup {
namespace fs = std::filesystem;

namespace {

// Always prepended, in this order, ahead of whatever entries fix_library_path keeps.
constexpr const char* kSystemLibDirs = "/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu";

constexpr std::array<const char*, 6> kForeignVariables = {
    "GTK_PATH",          "GIO_MODULE_DIR",       "GDK_PIXBUF_MODULE_FILE",
    "GIO_EXTRA_MODULES", "GSETTINGS_SCHEMA_DIR", "GSETTINGS_SCHEMA_DIR_CONDA_BACKUP",
};

using text::ascii_lower;
using text::valid_utf8;

// Present and valid UTF-8; anything else counts as not present.
std::optional<std::string> get_utf8(EnvOps& env, const std::string& name) {
  auto v = env.get(name);
  if (!v || !valid_utf8(*v)) return std::nullopt;
  return v;
}

// An empty file yields an empty string, not nullopt; nullopt comes only when the file cannot be
// opened or the read fails hard.
std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace

// The overwrite flag 1 on setenv lets a later set replace a value; get copies the value, so it
// outlives later changes to the environment.
EnvOps process_env() {
  return EnvOps{
      [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
      },
      [](const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); },
      [](const std::string& name) { ::unsetenv(name.c_str()); },
  };
}

void apply_gpu_workarounds(EnvOps& env, const fs::path& drm_dir) {
  // Any value, even an empty one, skips the whole step, including the two WEBKIT variables below.
  if (env.get("NEMBROOK_NO_GPU_OVERRIDE")) return;

  bool nvidia = false;
  bool intel_or_amd = false;
  std::error_code ec;
  // With the error_code overload, a missing or unreadable folder only leaves both flags false; the
  // WEBKIT variables below are still set.
  fs::directory_iterator it(drm_dir, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = lossy_utf8(it->path().filename().string());
      // card0 .. card9 only: card10, connectors (card0-HDMI-A-1) and render nodes are ignored.
      if (g_utf8_strlen(name.c_str(), -1) != 5 || !name.starts_with("card")) continue;
      // A card without a readable vendor file is skipped; trim turns "0x10de\n" into "0x10de"
      // before the comparison.
      auto vendor = read_whole(it->path() / "device/vendor");
      if (!vendor) continue;
      std::string id(text::trim(*vendor));
      if (id == "0x10de") nvidia = true;
      else if (id == "0x8086" || id == "0x1002") intel_or_amd = true;
    }
  }

  if (nvidia && intel_or_amd) {
    // Values already in the environment are left as they are; only absent ones get these defaults.
    if (!env.get("__NV_PRIME_RENDER_OFFLOAD")) env.set("__NV_PRIME_RENDER_OFFLOAD", "0");
    if (!env.get("__GLX_VENDOR_LIBRARY_NAME")) env.set("__GLX_VENDOR_LIBRARY_NAME", "mesa");
  }
  env.set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  env.set("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

void remove_foreign_variables(EnvOps& env) {
  for (const char* name : kForeignVariables) env.unset(name);
}

void fix_library_path(EnvOps& env) {
  auto value = get_utf8(env, "LD_LIBRARY_PATH");
  // An unset or non-UTF-8 value is left untouched, so the system folders are only added when the
  // variable already exists.
  if (!value) return;
  std::string kept;
  std::size_t start = 0;
  // The <= bound visits the piece after a trailing colon too, e.g. "a:" gives "a" then "". With
  // "/opt/conda/lib::/usr/local/lib", the conda piece (matched case-insensitively) and the empty
  // piece are dropped, leaving the system folders followed by ":/usr/local/lib".
  while (start <= value->size()) {
    auto colon = value->find(':', start);
    if (colon == std::string::npos) colon = value->size();
    std::string piece = value->substr(start, colon - start);
    start = colon + 1;
    if (piece.empty() || ascii_lower(piece).find("conda") != std::string::npos) continue;
    kept += ":" + piece;
  }
  env.set("LD_LIBRARY_PATH", std::string(kSystemLibDirs) + kept);
}

DisplayServer detect_display_server(EnvOps& env) {
  if (auto type = get_utf8(env, "XDG_SESSION_TYPE")) {
    // Lower-casing is Unicode-aware so only a true "x11"/"wayland" matches.
    gchar* lower = g_utf8_strdown(type->c_str(), static_cast<gssize>(type->size()));
    std::string t = lower;
    g_free(lower);
    if (t == "x11") return DisplayServer::X11;
    if (t == "wayland") return DisplayServer::Wayland;
  }
  // When XDG_SESSION_TYPE is absent, invalid or another value such as "tty", a set WAYLAND_DISPLAY
  // wins over DISPLAY.
  if (get_utf8(env, "WAYLAND_DISPLAY")) return DisplayServer::Wayland;
  if (get_utf8(env, "DISPLAY")) return DisplayServer::X11;
  return DisplayServer::Unknown;
}

void write_webkit_lines(EnvOps& env, std::ostream& out) {
  for (const char* name : {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"}) {
    // An unset or non-UTF-8 variable is printed with an empty value.
    out << "[Nembrook] " << name << "=" << get_utf8(env, name).value_or("") << "\n";
  }
  out.flush();
}

void write_display_line(DisplayServer display, std::ostream& out) {
  out << "[Nembrook] Detected display server: " << to_string(display) << "\n";
  out.flush();
}

DisplayServer prepare_process(std::ostream& err) {
  EnvOps env = process_env();
  apply_gpu_workarounds(env);
  remove_foreign_variables(env);
  fix_library_path(env);
  log::init_from_env();
  write_webkit_lines(env, err);
  DisplayServer display = detect_display_server(env);
  write_display_line(display, err);
  return display;
}

// Returns 0 when the limits cannot be read, and the old soft limit when raising fails; e.g. soft
// 1024 with hard 524288 yields 524288.
std::uint64_t raise_open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

}  // namespace nb::startup
