// Prints the file the GTK icon theme finds for a name at a size, looking
// under the given data folders' icons first and the system's after them.
//   icon_lookup NAME SIZE DATA_DIR...
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: icon_lookup NAME SIZE DATA_DIR...\n");
    return 2;
  }
  gtk_init_check(&argc, &argv);
  GtkIconTheme* theme = gtk_icon_theme_new();
  std::vector<std::string> dirs;
  for (int i = 3; i < argc; ++i) dirs.push_back(std::string(argv[i]) + "/icons");
  // hicolor's own index lives with the system's themes
  dirs.push_back("/usr/share/icons");
  std::vector<const gchar*> path;
  for (auto& d : dirs) path.push_back(d.c_str());
  gtk_icon_theme_set_search_path(theme, path.data(), static_cast<gint>(path.size()));
  gtk_icon_theme_set_custom_theme(theme, "hicolor");
  GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, argv[1], std::atoi(argv[2]), GTK_ICON_LOOKUP_NO_SVG);
  int rc = 1;
  if (info) {
    const gchar* file = gtk_icon_info_get_filename(info);
    if (file) {
      std::printf("%s\n", file);
      rc = 0;
    }
    g_object_unref(info);
  }
  g_object_unref(theme);
  return rc;
}
