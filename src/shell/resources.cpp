/*
 * Exposes the two compiled-in resource bundles (web assets and icons) under nb::shell and reads
 * one icon out of the icon bundle by name. The icon's bytes are copied into a std::string, so the
 * caller never holds the GBytes.
 */
#include <gio/gio.h>

#include "assets.h"

extern "C" {
GResource* nb_web_assets_get_resource(void);
GResource* nb_icons_get_resource(void);
}

namespace nb::shell {

GResource* web_assets() { return nb_web_assets_get_resource(); }
GResource* icon_resources() { return nb_icons_get_resource(); }

std::expected<std::string, std::string> load_icon(std::string_view name) {
  // Names resolve under a fixed prefix, e.g. "tray.png" becomes "/app/nembrook/icons/tray.png".
  std::string key = "/app/nembrook/icons/" + std::string(name);
  GBytes* bytes = g_resource_lookup_data(icon_resources(), key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // The GError is not requested, so every lookup failure yields this same not-found message.
  if (!bytes) return std::unexpected("icon " + std::string(name) + " not found");
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Copies the data out before the unref below drops this reference to the bytes.
  std::string out(data, size);
  g_bytes_unref(bytes);
  return out;
}

}  // namespace nb::shell
