#pragma once
// The shell: GTK windows and web views, and the hooks it runs.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/app_handle.h"
#include "common/app_state.h"
#include "context.h"

namespace nb::shell {

enum class WindowEvent { CloseRequested, Focused, Blurred };

// A window as the window hook sees it.
class WindowRef {
 public:
  virtual ~WindowRef() = default;
  virtual const std::string& label() const = 0;
  virtual void hide() = 0;
};

struct ShellHooks {
  // Runs once on the main thread after the window exists; an error is fatal.
  std::function<std::expected<void, std::string>(AppHandle&)> setup;
  // Return true to keep the window from closing.
  std::function<bool(WindowRef&, WindowEvent)> window_event;
  // A second start handed over its arguments and working directory.
  std::function<void(AppHandle&, const std::vector<std::string>&, const std::string&)> second_instance;
};

// Runs the application until the process ends. Returns the exit status of a
// second start that handed over, or an error when the shell cannot run at all.
std::expected<int, std::string> run(AppContext context, AppStatePtr state, ShellHooks hooks, int argc, char** argv);

// The web engine's data folder (the page's local storage lives there).
std::filesystem::path web_data_folder(const std::string& identifier);

// The tray icon as a file the indicator can load: the embedded icon written to
// the user's cache folder, else the icon of the source tree.
std::string tray_icon_path(const std::string& identifier, const std::string& icon_resource);
// How the desktop is told of the program's icon: its theme name when the icon theme holds the
// installed icons, else `file` (a run from the build tree). Main thread, once GTK is up.
std::string desktop_icon(const std::string& file);

}  // namespace nb::shell
