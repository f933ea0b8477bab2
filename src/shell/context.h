#pragma once
// The shell's configuration: windows, tray, grants and assets.
#include <map>
#include <string>
#include <vector>

namespace nb::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // path inside the embedded assets
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool always_on_top = false;
  std::string icon_resource;  // PNG inside the icon resource bundle
};

struct TrayConfig {
  std::string id;
  std::string icon_resource;
  std::string tooltip;
  bool menu_on_left_click = true;
};

// One grant: the windows it applies to and, for commands that take an address,
// the address patterns it allows ("**" matches any rest).
struct Grant {
  std::vector<std::string> windows;
  std::vector<std::string> allow;
};
using GrantTable = std::map<std::string, std::vector<Grant>>;

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string program_name;
  std::string description;
  std::vector<WindowConfig> windows;
  std::vector<std::string> script_hashes;  // of the shell's own injected scripts
  std::string csp;                         // served with every page
  TrayConfig tray;
  GrantTable grants;
  std::vector<std::string> deep_link_schemes;
};

// The fixed description of the application; built once at start.
AppContext generate_context();

// Reverse-domain identifier; the single-instance bus name and the per-user
// folders derive from it.
inline constexpr const char* kIdentifier = "app.nembrook.desktop.app";

}  // namespace nb::shell
