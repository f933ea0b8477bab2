#pragma once
// The clipboard's text types, shared by the monitor and the Wayland watch.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb::clipboard {

// The clipboard's plain text types, best first. Reads ask for one of these
// only: a copy that offers none of them (HTML or an image only) has no text.
// UTF8_STRING carries the owner's text as it holds it; GTK 3 serves the
// text/plain types with every line break turned into CR LF.
inline constexpr const char* kTextTypes[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"};

// Any type of text: the plain ones, and every text/* type (HTML, a file list).
inline bool is_text_type(std::string_view type) {
  return type.starts_with("text/") || type == "UTF8_STRING" || type == "STRING" || type == "TEXT";
}

// The type the watch reads a change's content in: the best plain text type
// offered, else the first other text type; nothing for an offer without text.
inline std::optional<std::string> watched_text_type(const std::vector<std::string>& offered) {
  for (const char* type : kTextTypes)
    if (std::find(offered.begin(), offered.end(), type) != offered.end()) return type;
  for (const auto& type : offered)
    if (is_text_type(type)) return type;
  return std::nullopt;
}

}  // namespace nb::clipboard
