/*
 * Manages one XDG autostart desktop entry for the current user. for_user picks the entry's path
 * and records the running executable. desktop_entry renders the file text, passing the program and
 * each argument through quote_exec_arg for the Exec line. enable, disable and is_enabled write,
 * remove or test that single file. Nothing is cached: every call goes to the filesystem.
 */
#include "autostart.h"

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "common/fs_util.h"

namespace nb::shell {

std::string quote_exec_arg(const std::string& arg) {
  // An empty argument is never plain, so it is written as "" rather than vanishing from the Exec
  // line.
  bool plain = !arg.empty();
  for (char c : arg)
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`%=").find(c) != std::string_view::npos) plain = false;
  if (plain) return arg;
  std::string out = "\"";
  for (char c : arg) {
    // Inside double quotes, backslash-escapes these four characters. For example, a"b becomes
    // "a\"b" here and "a\\"b" after the second pass.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  // The desktop-entry string escape doubles every backslash once more; "%" is a field code.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '%') escaped += "%%";
    else escaped += c;
  }
  return escaped;
}

static std::string self_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If /proc/self/exe cannot be read, the entry names the program without a folder.
  return ec ? std::string("nembrook-desktop-linux") : p.string();
}

Autostart Autostart::for_user(const std::string& program_name, const std::string& app_name,
                              const std::vector<std::string>& args, const std::string& icon) {
  std::filesystem::path config;
  // XDG_CONFIG_HOME is used only when it is an absolute path. Otherwise the home folder's .config
  // is used, and as a last resort a relative .config under the current directory.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') config = x;
  else if (auto home = home_folder()) config = *home / ".config";
  else config = ".config";
  return Autostart{config / "autostart" / (program_name + ".desktop"), app_name, self_executable(), args, icon};
}

std::string Autostart::desktop_entry() const {
  std::string exec = quote_exec_arg(executable);
  for (const auto& a : args) exec += " " + quote_exec_arg(a);
  // The Icon line is left out entirely when no icon is set.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         name +
         "\n"
         "Comment=" +
         name +
         " start-up entry\n"
         "Exec=" +
         exec + "\n" + (icon.empty() ? std::string() : "Icon=" + icon + "\n") +
         "StartupNotify=false\n"
         "Terminal=false\n";
}

std::expected<void, std::string> Autostart::enable() const {
  std::error_code ec;
  // The autostart folder may not exist yet on a new account, so it is created first.
  std::filesystem::create_directories(entry.parent_path(), ec);
  if (ec) return std::unexpected("Failed to create " + entry.parent_path().string() + ": " + ec.message());
  // Write beside the entry and rename so a session manager never reads half a file.
  auto tmp = entry;
  // The temporary file is the entry's name with ".tmp" appended, for example "x.desktop.tmp".
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << desktop_entry();
    // The flush result is checked inside the block, and the stream closes when the block ends, so
    // the file is complete before the rename.
    if (!out.flush()) return std::unexpected("Failed to write " + tmp.string());
  }
  std::filesystem::rename(tmp, entry, ec);
  if (ec) return std::unexpected("Failed to write " + entry.string() + ": " + ec.message());
  return {};
}

std::expected<void, std::string> Autostart::disable() const {
  std::error_code ec;
  // Removing a file that is not there is not an error, so disabling twice succeeds.
  std::filesystem::remove(entry, ec);
  if (ec) return std::unexpected("Failed to remove " + entry.string() + ": " + ec.message());
  return {};
}

bool Autostart::is_enabled() const {
  std::error_code ec;
  // The error code is ignored: an absent or unreadable entry, or a folder in its place, counts as
  // disabled.
  return std::filesystem::is_regular_file(entry, ec);
}

}  // namespace nb::shell
