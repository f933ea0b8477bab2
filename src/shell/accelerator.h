#pragma once
// Translating the page's shortcut names into GTK accelerators.
#include <expected>
#include <string>
#include <string_view>

namespace nb::shell {

// "Super+V", "CmdOrCtrl+Shift+KeyK", "Alt+F4" -> "<Super>V", "<Control><Shift>K", "<Alt>F4".
// Error text names what is wrong with the shortcut.
std::expected<std::string, std::string> to_gtk_accelerator(std::string_view shortcut);

}  // namespace nb::shell
