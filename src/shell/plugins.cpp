// The shell's own commands that the front end relies on; every other granted
// command answers that it is not supported.
#include <gtk/gtk.h>
#include <keybinder.h>

#include <cctype>

#include "accelerator.h"
#include "autostart.h"
#include "common/own_icon.h"
#include "common/contract.h"
#include "common/process.h"
#include "common/text.h"
#include "fetch_args.h"
#include "grants.h"
#include "http_fetch.h"
#include "shell_internal.h"

namespace nb::shell {

bool is_external_url(const std::string& url) {
  std::string lower = text::ascii_lower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:") ||
         lower.starts_with("tel:");
}

std::expected<void, std::string> open_external(const std::string& url) {
  // The scheme is checked here as well as in the link script, because any page code can call
  // plugin:shell|open directly with any path.
  if (!is_external_url(url)) return std::unexpected("Not allowed to open " + url);
  if (auto r = spawn_detached({"xdg-open", url}); !r)
    return std::unexpected("Failed to open " + url + ": " + r.error());
  return {};
}

namespace {

CommandResult unsupported(const std::string& key) { return std::unexpected(key + " is not supported"); }

// The window a command names with "label", else the calling one.
std::expected<View*, std::string> target_window(Shell& shell, const View& caller, const Json& args) {
  std::string label = caller.label;
  // A "label" that is missing or not a string falls back to the caller's own window instead of
  // failing.
  if (args.is_object() && args.contains("label") && args["label"].is_string()) label = args["label"].get<std::string>();
  View* v = shell.view_by_label(label);
  if (!v) return std::unexpected("window not found: " + label);
  return v;
}

// Each action acts on the target's GtkWindow and answers null, and each query answers a JSON bool
// or string. close only hides the window, exactly as hide does. Any other name is unsupported.
CommandResult window_command(Shell& shell, const View& caller, const std::string& name, const Json& args) {
  auto target = target_window(shell, caller, args);
  if (!target) return std::unexpected(target.error());
  GtkWindow* w = (*target)->window;
  if (name == "show") {
    // Showing and then deiconifying brings back a window that was minimized as well as one that
    // was hidden.
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_deiconify(w);
    return ok_null();
  }
  if (name == "hide" || name == "close") {
    gtk_widget_hide(GTK_WIDGET(w));
    return ok_null();
  }
  if (name == "set_focus") {
    gtk_window_present_with_time(w, GDK_CURRENT_TIME);
    return ok_null();
  }
  if (name == "set_always_on_top") {
    if (!args.is_object() || !args.contains("value"))
      return std::unexpected(
          std::string("invalid args `value` for command `set_always_on_top`: command set_always_on_top missing "
                      "required key value"));
    if (!args["value"].is_boolean())
      return std::unexpected("invalid args `value` for command `set_always_on_top`: invalid type: " +
                             describe_json_value(args["value"]) + ", expected a boolean");
    const bool on = args["value"].get<bool>();
    gtk_window_set_keep_above(w, on);
    // The last value set is kept as object data on the window, and is_always_on_top reads it back.
    // false stores GINT_TO_POINTER(0), which is null, so it reads as false, as does a window never
    // set through here.
    g_object_set_data(G_OBJECT(w), "nb-always-on-top", GINT_TO_POINTER(on ? 1 : 0));
    return OrderedJson(nullptr);
  }
  if (name == "is_always_on_top") return OrderedJson(g_object_get_data(G_OBJECT(w), "nb-always-on-top") != nullptr);
  if (name == "is_visible") return OrderedJson(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))));
  if (name == "is_focused") return OrderedJson(static_cast<bool>(gtk_window_is_active(w)));
  // A window without a title answers "" instead of null.
  if (name == "title") return OrderedJson(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
  if (name == "minimize") {
    gtk_window_iconify(w);
    return ok_null();
  }
  if (name == "unminimize") {
    gtk_window_deiconify(w);
    return ok_null();
  }
  if (name == "center") {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER_ALWAYS);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    return ok_null();
  }
  return unsupported("plugin:window|" + name);
}

CommandResult app_command(Shell& shell, const std::string& name) {
  const AppContext& c = shell.context();
  // version and shell_version both answer with the context's version.
  if (name == "version" || name == "shell_version") return OrderedJson(c.version);
  if (name == "name") return OrderedJson(c.product_name);
  if (name == "identifier") return OrderedJson(c.identifier);
  return unsupported("plugin:app|" + name);
}

CommandResult autostart_command(Shell& shell, const std::string& name) {
  // The entry is built anew for each call from the context's program and product names, with
  // --minimized as its argument and the program's own icon.
  const auto entry =
      Autostart::for_user(shell.context().program_name, shell.context().product_name, {"--minimized"}, own_icon());
  if (name == "enable") {
    if (auto r = entry.enable(); !r) return std::unexpected(r.error());
    return ok_null();
  }
  if (name == "disable") {
    if (auto r = entry.disable(); !r) return std::unexpected(r.error());
    return ok_null();
  }
  if (name == "is_enabled") return OrderedJson(entry.is_enabled());
  return unsupported("plugin:autostart|" + name);
}

// Heap data handed to keybinder for each bound key. keybinder's destroy callback deletes it, so it
// lives as long as that binding.
struct ShortcutBinding {
  Shell* shell;
  std::string shortcut;
};

void shortcut_pressed(const char*, void* p) {
  auto* b = static_cast<ShortcutBinding*>(p);
  // The event carries the shortcut as the page registered it, not the GTK accelerator, with state
  // "Pressed".
  b->shell->emit(contract::event::global_shortcut, Json{{"shortcut", b->shortcut}, {"state", "Pressed"}});
}

// shell.shortcuts maps the page's shortcut text to the accelerator it was bound with, and
// unregister unbinds that accelerator. Unregistering a shortcut that is not registered answers
// null, not an error.
CommandResult shortcut_command(Shell& shell, const std::string& name, const Json& args) {
  if (name != "register" && name != "unregister" && name != "is_registered")
    return unsupported("plugin:global-shortcut|" + name);
  auto shortcut = arg_string(args, "shortcut", name);
  if (!shortcut) return std::unexpected(shortcut.error());
  if (name == "is_registered") return OrderedJson(shell.shortcuts.contains(*shortcut));
  if (name == "unregister") {
    auto it = shell.shortcuts.find(*shortcut);
    if (it == shell.shortcuts.end()) return ok_null();
    keybinder_unbind_all(it->second.c_str());
    shell.shortcuts.erase(it);
    return ok_null();
  }
  // keybinder is started on the first register only, never at start-up, and only once per process.
  static bool initialised = false;
  if (!initialised) {
    keybinder_init();
    initialised = true;
  }
  if (!keybinder_supported()) return std::unexpected(std::string("Global shortcuts are not supported on this display"));
  auto accel = to_gtk_accelerator(*shortcut);
  if (!accel) return std::unexpected(accel.error());
  // The duplicate test runs after conversion, so registering the same text twice fails with an
  // error instead of binding again.
  if (shell.shortcuts.contains(*shortcut)) return std::unexpected("Shortcut " + *shortcut + " is already registered");
  auto* binding = new ShortcutBinding{&shell, *shortcut};
  if (!keybinder_bind_full(accel->c_str(), shortcut_pressed, binding,
                           [](void* p) { delete static_cast<ShortcutBinding*>(p); })) {
    return std::unexpected("Failed to register shortcut " + *shortcut + ": the key is taken or unknown");
  }
  // Recorded only once keybinder accepted the key, so a failed bind leaves is_registered false.
  shell.shortcuts[*shortcut] = *accel;
  return ok_null();
}

CommandResult event_command(Shell& shell, const std::string& name, const Json& args) {
  if (name != "emit" && name != "emit_to") return unsupported("plugin:event|" + name);
  auto event = arg_string(args, "event", name);
  if (!event) return std::unexpected(event.error());
  // A missing payload is sent as null.
  const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
  const std::string json = payload.dump(-1, ' ', true, Json::error_handler_t::replace);
  // emit hands the Json payload to shell.emit. emit_to sends the serialised text, with invalid
  // UTF-8 replaced, to emit_now for one window.
  if (name == "emit") {
    // The same road as native events from any thread: marshalled to the main loop.
    shell.emit(*event, payload);
    return ok_null();
  }
  std::string label;
  // target may be a bare label string or an object with a string label. Anything else, or an empty
  // label, is refused.
  if (args.contains("target") && args["target"].is_string()) label = args["target"].get<std::string>();
  else if (args.contains("target") && args["target"].is_object() && args["target"].contains("label") &&
           args["target"]["label"].is_string())
    label = args["target"]["label"].get<std::string>();
  if (label.empty())
    return std::unexpected(std::string("invalid args `target` for command `emit_to`: expected a window label"));
  shell.emit_now(*event, json, &label);
  return ok_null();
}

}  // namespace

// key has the form "plugin:<name>|<cmd>", and substr(7) skips "plugin:". Example:
// "plugin:http|fetch" gives plugin "http" and name "fetch". A key without "|" gives an empty name,
// which every branch answers as not supported. respond runs once on every path; for fetch it runs
// later, from the callback.
void handle_plugin_command(Shell& shell, const View& view, const std::string& key, const Json& args,
                           Responder respond) {
  const auto bar = key.find('|');
  const std::string plugin = key.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
  const std::string name = bar == std::string::npos ? "" : key.substr(bar + 1);

  if (plugin == "http" && name == "fetch") {
    auto request = decode_fetch_args(args);
    if (!request) return respond(std::unexpected(request.error()));
    // The id is optional here. value_or("") then means no cancel key, and a call without one
    // cannot be cancelled.
    auto rid = decode_request_id(args, "fetch", false);
    if (!rid) return respond(std::unexpected(rid.error()));
    // The scope test takes this window's label and the full request URL against the grants of this
    // very key, before anything goes on the network.
    if (!scope_allows(shell.context().grants, key, view.label, request->url))
      return respond(std::unexpected("url not allowed on the configured scope: " + request->url));
    // On the HTTP loop: a call that never gets an answer holds no thread.
    http_fetch_async(
        *request,
        [respond = std::move(respond)](FetchResult response) {
          // This runs on the HTTP loop thread, so respond is called there too, not on the GTK
          // thread.
          if (!response) respond(std::unexpected(response.error()));
          else respond(encode_fetch_response(*response));
        },
        rid->value_or(""));
    return;
  }
  if (plugin == "http" && name == "fetch_cancel") {
    // Here the id is required, which is why both levels of **rid can be dereferenced below.
    auto rid = decode_request_id(args, "fetch_cancel", true);
    if (!rid) return respond(std::unexpected(rid.error()));
    // A call that already ended has nothing left to cancel; that is no error.
    (void)cancel_fetch(**rid);
    return respond(ok_null());
  }
  // Window commands can reach another window through "label", not just the caller's own.
  if (plugin == "window") return respond(window_command(shell, view, name, args));
  if (plugin == "app") return respond(app_command(shell, name));
  if (plugin == "autostart") return respond(autostart_command(shell, name));
  if (plugin == "global-shortcut") return respond(shortcut_command(shell, name, args));
  if (plugin == "event") return respond(event_command(shell, name, args));
  if (plugin == "shell" && name == "open") {
    auto path = arg_string(args, "path", "open");
    if (!path) return respond(std::unexpected(path.error()));
    if (auto r = open_external(*path); !r) return respond(std::unexpected(r.error()));
    return respond(ok_null());
  }
  respond(unsupported(key));
}

}  // namespace nb::shell
