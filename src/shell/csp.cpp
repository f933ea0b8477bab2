#include "csp.h"

#include <glib.h>

#include "common/base64.h"

namespace nb::shell {

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string script_src = "'self'";
  for (const auto& h : script_hashes) script_src += " " + h;
  return "default-src 'self'; "
         "script-src " + script_src + "; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: https: http:; "
         "font-src 'self' data:; "
         "connect-src 'self' ipc: http://ipc.localhost https: http: wss:; "
         "object-src 'none'; "
         "base-uri 'self'; "
         "frame-ancestors 'none'";
}

std::string script_hash(std::string_view script) {
  guint8 digest[32];
  gsize len = sizeof digest;
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  return "'sha256-" + nb::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), len)) + "'";
}

}  // namespace nb::shell
