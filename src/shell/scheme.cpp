/*
 * Serves the custom scheme from the embedded web assets. register_asset_scheme installs serve with
 * a heap SchemeData holding the Content-Security-Policy text; WebKit's destroy callback frees it.
 * serve accepts only the host "localhost" and looks the URI path up with load_asset. finish builds
 * every response with the status, content type, nosniff and no-store headers, plus the CSP when
 * one is passed.
 */
#include <libsoup/soup.h>

#include "assets.h"
#include "shell_internal.h"

namespace nb::shell {
namespace {

struct SchemeData {
  std::string csp;
};

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body, const std::string& type,
            const std::string* csp) {
  // g_bytes_new copies the body, so the by-value string may go away once finish returns.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The content type must also be among the headers, or it is lost once headers are set.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  // A null csp, used only for foreign hosts, sends no policy header.
  if (csp) soup_message_headers_replace(headers, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response has been handed over, so finish drops its own references to the response, stream
  // and bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer p) {
  auto* data = static_cast<SchemeData*>(p);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const bool ours = parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
  // The path is copied into a std::string before the parsed URI is released on the next line.
  std::string path = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  if (!ours) {
    finish(request, 404, "Not Found", "not found", "text/plain; charset=utf-8", nullptr);
    return;
  }
  auto asset = load_asset(web_assets(), path);
  if (!asset) {
    // A missing asset still carries the CSP, and the loader's error text becomes the body.
    finish(request, 404, "Not Found", asset.error(), "text/plain; charset=utf-8", &data->csp);
    return;
  }
  finish(request, 200, "OK", std::move(asset->body), asset->mime_type, &data->csp);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const std::string& csp) {
  auto* data = new SchemeData{csp};
  // WebKit calls this lambda to delete the SchemeData when it drops the handler.
  webkit_web_context_register_uri_scheme(context, kScheme, serve, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
}

}  // namespace nb::shell
