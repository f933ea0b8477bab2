/*
 * Converts shortcut text such as "Ctrl+Shift+KeyK" into a GTK accelerator string.
 * to_gtk_accelerator splits the text on '+' and looks up every part but the last in the modifier
 * table, case-insensitively. The last part becomes a GTK key name through key_name, which tries
 * fixed patterns before it falls back to the named-key table. An unknown part ends the conversion
 * with an error text that names the shortcut and that part.
 */
#include "accelerator.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "common/text.h"

namespace nb::shell {
namespace {

using text::ascii_lower;

// Keys are lower case because every lookup lower-cases first; "cmd" and "command" give <Super>,
// while the "...orctrl" and "...orcontrol" forms give <Control>.
const std::map<std::string, std::string>& modifiers() {
  static const std::map<std::string, std::string> m = {
      {"ctrl", "<Control>"},
      {"control", "<Control>"},
      {"cmdorctrl", "<Control>"},
      {"cmdorcontrol", "<Control>"},
      {"commandorcontrol", "<Control>"},
      {"commandorctrl", "<Control>"},
      {"shift", "<Shift>"},
      {"alt", "<Alt>"},
      {"option", "<Alt>"},
      {"altgr", "<Mod5>"},
      {"super", "<Super>"},
      {"meta", "<Super>"},
      {"cmd", "<Super>"},
      {"command", "<Super>"},
      {"win", "<Super>"},
  };
  return m;
}

// Single letters and digits are absent because key_name handles them before it gets here; single
// punctuation characters do reach this table and map to GTK key names.
const std::map<std::string, std::string>& named_keys() {
  static const std::map<std::string, std::string> m = {
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"esc", "Escape"},
      {"escape", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
      {"plus", "plus"},
      {"minus", "minus"},
      {"comma", "comma"},
      {"period", "period"},
      {"slash", "slash"},
      {"backslash", "backslash"},
      {"semicolon", "semicolon"},
      {"quote", "apostrophe"},
      {"backquote", "grave"},
      {"equal", "equal"},
      {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"},
      {"printscreen", "Print"},
      {"+", "plus"},
      {",", "comma"},
      {".", "period"},
      {"/", "slash"},
      {"-", "minus"},
      {"=", "equal"},
      {";", "semicolon"},
      {"`", "grave"},
      {"'", "apostrophe"},
  };
  return m;
}

std::expected<std::string, std::string> key_name(const std::string& key) {
  std::string k = ascii_lower(key);
  // Patterns are tried in order: "KeyK" gives "K", "Digit5" gives "5", a lone "a" gives "A" and
  // "f12" gives "F12".
  if (k.size() == 4 && k.starts_with("key") && std::isalpha(static_cast<unsigned char>(k[3])))
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(k[3]))));
  if (k.size() == 6 && k.starts_with("digit") && std::isdigit(static_cast<unsigned char>(k[5])))
    return std::string(1, k[5]);
  if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0])))
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(k[0]))));
  // Two or three characters keep stoi in range; "F25" and "F0" pass this check, fail the 1 to 24
  // test, then miss the table and give the unknown-key error.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  if (auto it = named_keys().find(k); it != named_keys().end()) return it->second;
  return std::unexpected("unknown key \"" + key + "\"");
}

}  // namespace

std::expected<std::string, std::string> to_gtk_accelerator(std::string_view shortcut) {
  std::vector<std::string> parts;
  std::string s(shortcut);
  std::size_t start = 0;
  // "Ctrl++" names the plus key: a '+' right after a separator is the key itself.
  for (std::size_t i = 0; i < s.size(); ++i) {
    // For "Ctrl++", the '+' at index 4 splits off "Ctrl" and sets start to 5. The '+' at index 5
    // is not past start, so the last part is "+", which key_name maps to "plus", giving
    // "<Control>plus". For "Ctrl+" the last part is empty and the no-key error follows.
    if (s[i] == '+' && i > start) {
      parts.emplace_back(text::trim(std::string_view(s).substr(start, i - start)));
      start = i + 1;
    }
  }
  parts.emplace_back(text::trim(std::string_view(s).substr(start)));
  if (parts.back().empty()) return std::unexpected("Invalid shortcut \"" + s + "\": no key");
  std::string mods;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = modifiers().find(ascii_lower(parts[i]));
    if (it == modifiers().end())
      return std::unexpected("Invalid shortcut \"" + s + "\": unknown modifier \"" + parts[i] + "\"");
    // Duplicates collapse and the order of first appearance is kept: "Shift+Ctrl+Control+A" gives
    // "<Shift><Control>A".
    if (mods.find(it->second) == std::string::npos) mods += it->second;
  }
  auto key = key_name(parts.back());
  if (!key) return std::unexpected("Invalid shortcut \"" + s + "\": " + key.error());
  return mods + *key;
}

}  // namespace nb::shell
