#pragma once
// The program's icon as the desktop is told of it (notifications, the login entry): the theme
// name where the icons are installed, else the icon file itself. Set once at start-up.
#include <mutex>
#include <string>

namespace nb {

inline constexpr const char* kIconThemeName = "nembrook";

namespace detail {
inline std::mutex& own_icon_mutex() {
  static std::mutex m;
  return m;
}
inline std::string& own_icon_value() {
  static std::string icon = kIconThemeName;
  return icon;
}
}  // namespace detail

inline void set_own_icon(std::string icon) {
  std::lock_guard lock(detail::own_icon_mutex());
  detail::own_icon_value() = std::move(icon);
}

inline std::string own_icon() {
  std::lock_guard lock(detail::own_icon_mutex());
  return detail::own_icon_value();
}

}  // namespace nb
