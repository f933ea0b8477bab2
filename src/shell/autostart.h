#pragma once
// Starting at login.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace nb::shell {

// Start at login through an XDG autostart desktop entry.
struct Autostart {
  std::filesystem::path entry;  // <config>/autostart/<program>.desktop
  std::string name;             // shown by session managers
  std::string executable;       // absolute path of the program
  std::vector<std::string> args;
  std::string icon;  // theme name or file; none when empty

  // XDG_CONFIG_HOME, else ~/.config.
  static Autostart for_user(const std::string& program_name, const std::string& app_name,
                            const std::vector<std::string>& args, const std::string& icon);

  std::string desktop_entry() const;
  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;
  bool is_enabled() const;
};

// Quotes one argument for an Exec line of a desktop entry.
std::string quote_exec_arg(const std::string& arg);

}  // namespace nb::shell
