/*
 * Serves the embedded front end. load_asset strips a query or fragment from the requested path and
 * refuses paths that could step out. It then looks the file up under a fixed root in a GResource,
 * decompresses it with brotli_decompress and pairs the bytes with a type from mime_type_for. Each
 * stored file must be a whole brotli stream: one that is not fails to decompress and is not served
 * as it is.
 */
#include "assets.h"

#include <brotli/decode.h>
#include <gio/gio.h>

#include <array>
#include <utility>

namespace nb::shell {

static constexpr const char* kBundleRoot = "/app/nembrook/files";

// Suffixes are tried in table order and compared exactly, so "x.woff2" does not match ".woff".
// Matching is case-sensitive.
std::string mime_type_for(std::string_view path) {
  static const std::array<std::pair<std::string_view, std::string_view>, 16> table{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [ext, type] : table)
    if (path.ends_with(ext)) return std::string(type);
  // Unknown extensions land here, and so do upper-case ones such as "logo.PNG".
  return "application/octet-stream";
}

std::expected<std::string, std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::unexpected(std::string("out of memory"));
  std::string out;
  std::size_t avail_in = compressed.size();
  auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  // The output is drained in 64 KiB chunks. Each pass appends only what the decoder wrote, which
  // is buf.size() - avail_out bytes.
  std::array<uint8_t, 65536> buf;
  BrotliDecoderResult r;
  do {
    std::size_t avail_out = buf.size();
    uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf.data()), buf.size() - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  std::string err;
  if (r == BROTLI_DECODER_RESULT_ERROR)
    err = std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st));
  else if (r != BROTLI_DECODER_RESULT_SUCCESS) err = "brotli: truncated stream";
  // The error code is read before this point, because it comes from the decoder state that is
  // destroyed here.
  BrotliDecoderDestroyInstance(st);
  if (!err.empty()) return std::unexpected(err);
  return out;
}

std::expected<Asset, std::string> load_asset(GResource* bundle, std::string_view path) {
  std::string p(path);
  // "/app.js?v=2#top" becomes "/app.js", so cache-busting queries still find the file.
  if (auto q = p.find_first_of("?#"); q != std::string::npos) p.resize(q);
  if (p.empty() || p == "/") p = "/index.html";
  // Resource paths are exact; still refuse anything that tries to step out.
  if (p.front() != '/' || p.find("/../") != std::string::npos || p.ends_with("/..") ||
      p.find("//") != std::string::npos)
    return std::unexpected(std::string("not found"));
  // A null bundle answers like a missing file, so callers handle one error text.
  if (!bundle) return std::unexpected(std::string("not found"));
  // "/assets/x.js" is looked up as kBundleRoot followed by "/assets/x.js".
  std::string key = std::string(kBundleRoot) + p;
  GBytes* bytes = g_resource_lookup_data(bundle, key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::unexpected(std::string("not found"));
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  auto body = brotli_decompress(std::string_view(data, size));
  // `data` points into `bytes`, so they are released only after decompression has read them.
  g_bytes_unref(bytes);
  if (!body) return std::unexpected(body.error());
  // The type comes from the cleaned path, so a query such as "?x.css" cannot change it.
  return Asset{std::move(*body), mime_type_for(p)};
}

}  // namespace nb::shell
