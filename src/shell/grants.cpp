/*
 * Decides which plug-in commands a window may call and, for commands that take an address, which
 * addresses. default_grants expands a fixed table into keys of the form "plugin:<name>|<command>",
 * each granted to the "main" window. is_granted matches a window label against each grant's window
 * patterns. scope_allows also matches the address, with its scheme lower-cased, against the
 * grant's allow patterns using glob_match. A key missing from the table is never granted.
 */
#include "grants.h"

#include <algorithm>
#include <cctype>
#include <vector>
#include <utility>

namespace nb::shell {
namespace {

struct PluginCommands {
  const char* plugin;
  std::vector<const char*> commands;
};

// A function-local static, so the table is built once, on first use.
const std::vector<PluginCommands>& shell_commands() {
  static const std::vector<PluginCommands> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"deep-link", {"get_current"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"global-shortcut", {"is_registered", "register", "unregister"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "center",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "set_always_on_top",
        "set_focus",
        "set_size",
        "show",
        "theme",
        "title",
        "unminimize"}},
  };
  return table;
}

std::string lower_scheme(std::string_view url) {
  std::string out(url);
  auto colon = out.find(':');
  if (colon == std::string::npos) return out;
  for (std::size_t i = 0; i < colon; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

}  // namespace

GrantTable default_grants() {
  GrantTable t;
  for (const auto& [plugin, commands] : shell_commands()) {
    for (const char* cmd : commands) {
      // Every listed command is granted to the "main" window alone, with no address patterns, so
      // scope_allows fails for all but the http commands.
      Grant g{{"main"}, {}};
      // The http commands may reach any http or https address.
      if (std::string_view(plugin) == "http") g.allow = {"http://**", "https://**"};
      // Keys look like "plugin:http|fetch". The first colon and the bar separate the parts.
      t[std::string("plugin:") + plugin + "|" + cmd].push_back(std::move(g));
    }
  }
  return t;
}

// "**" matches any run of characters including "/". "*" matches within one path segment. Every
// other character must match exactly, case included, and there is no escaping.
bool glob_match(std::string_view p, std::string_view s) {
  if (p.empty()) return s.empty();
  if (p.starts_with("**")) {
    for (std::size_t i = 0; i <= s.size(); ++i)
      if (glob_match(p.substr(2), s.substr(i))) return true;
    return false;
  }
  if (p.front() == '*') {
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (glob_match(p.substr(1), s.substr(i))) return true;
      if (i < s.size() && s[i] == '/') break;
    }
    return false;
  }
  return !s.empty() && p.front() == s.front() && glob_match(p.substr(1), s.substr(1));
}

static const std::vector<Grant>* grants_for(const GrantTable& grants, const std::string& key) {
  auto it = grants.find(key);
  return it == grants.end() ? nullptr : &it->second;
}

static bool applies_to(const Grant& g, const std::string& label) {
  // Window names are globs as well, so a "*" entry would cover any window label.
  return std::any_of(g.windows.begin(), g.windows.end(), [&](const std::string& w) { return glob_match(w, label); });
}

bool is_granted(const GrantTable& grants, const std::string& key, const std::string& label) {
  auto* list = grants_for(grants, key);
  // An unknown key has no list, and the call is refused.
  return list && std::any_of(list->begin(), list->end(), [&](const Grant& g) { return applies_to(g, label); });
}

bool scope_allows(const GrantTable& grants, const std::string& key, const std::string& label, std::string_view url) {
  auto* list = grants_for(grants, key);
  if (!list) return false;
  const std::string normalised = lower_scheme(url);
  // Any grant that applies to this window and has one matching pattern is enough. Patterns of
  // grants for other windows are ignored.
  for (const Grant& g : *list) {
    if (!applies_to(g, label)) continue;
    for (const std::string& pattern : g.allow)
      if (glob_match(pattern, normalised)) return true;
  }
  return false;
}

}  // namespace nb::shell
