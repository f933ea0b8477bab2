#pragma once
// The embedded front end served to the web views.
#include <expected>
#include <string>
#include <string_view>

typedef struct _GResource GResource;

namespace nb::shell {

struct Asset {
  std::string body;  // decompressed bytes
  std::string mime_type;
};

// Looks up a served path ("/", "/index.html", "/assets/x.js") among brotli-compressed
// files of an embedded resource bundle and decompresses it. "/" means "/index.html".
// Error: "not found" for unknown or unsafe paths, or the decompression failure.
std::expected<Asset, std::string> load_asset(GResource* bundle, std::string_view path);

// Content type by file extension, with a charset for text types.
std::string mime_type_for(std::string_view path);

// Decompresses a whole brotli stream.
std::expected<std::string, std::string> brotli_decompress(std::string_view compressed);

// The front end's files compiled into the program.
GResource* web_assets();
// The program's icons (PNG, not compressed): "32x32.png", "icon.png".
GResource* icon_resources();
std::expected<std::string, std::string> load_icon(std::string_view name);

}  // namespace nb::shell
