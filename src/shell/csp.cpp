#include "csp.h"

#include <gio/gio.h>
#include <glib.h>

#include "common/base64.h"

namespace nb::shell {

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string script_src = "'self'";
  for (const auto& h : script_hashes) script_src += " " + h;
  return "default-src 'self'; "
         "script-src " +
         script_src +
         "; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: https: http:; "
         "font-src 'self' data:; "
         "connect-src 'self' ipc: http://ipc.localhost https: http: wss:; "
         "object-src 'none'; "
         "base-uri 'self'; "
         "frame-ancestors 'none'";
}

std::string admit_local_socket(std::string csp, std::string_view ws_url) {
  GUri* uri = g_uri_parse(std::string(ws_url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return csp;
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const int port = g_uri_get_port(uri);
  g_uri_unref(uri);
  bool loopback = host == "localhost";
  if (GInetAddress* ip = g_inet_address_new_from_string(host.c_str())) {
    loopback = g_inet_address_get_is_loopback(ip);
    g_object_unref(ip);
  }
  if (g_ascii_strcasecmp(scheme.c_str(), "ws") != 0 || !loopback) return csp;
  std::string origin = "ws://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
  // The port is negative when the address gives none, and then no port is added.
  if (port > 0) origin += ":" + std::to_string(port);
  const auto at = csp.find("connect-src ");
  if (at == std::string::npos) return csp;
  const auto end = csp.find(';', at);
  // The origin goes at the end of the connect-src directive, just before its semicolon.
  csp.insert(end == std::string::npos ? csp.size() : end, " " + origin);
  return csp;
}

std::string script_hash(std::string_view script) {
  guint8 digest[32];
  gsize len = sizeof digest;
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  // A SHA-256 digest is 32 bytes. `len` receives the length actually written.
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  return "'sha256-" + nb::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), len)) + "'";
}

}  // namespace nb::shell
