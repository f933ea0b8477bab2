#include "init_script.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace nb::shell {

const std::string& bridge_script() {
  static const std::string s = R"JS((function () {
  "use strict";
  if (window.__NEMBROOK_IPC__) return;
  var port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nembrook;
  var listeners = new Map();
  var nextId = 1;
  // Half a surrogate pair cannot be written as UTF-8, and the native side
  // refuses the whole message for it: each becomes U+FFFD, as any UTF-8
  // encoder of the page would make it.
  var halfPair = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:[^\uD800-\uDBFF]|^)[\uDC00-\uDFFF]/;
  function wellFormed(key, value) {
    if (typeof value !== "string") return value;
    if (typeof value.isWellFormed === "function") return value.isWellFormed() ? value : value.toWellFormed();
    return halfPair.test(value) ? Array.from(value, function (c) {
      return c.length === 1 && c >= "\uD800" && c <= "\uDFFF" ? "\uFFFD" : c;
    }).join("") : value;
  }
  function invoke(cmd, args) {
    if (!port) return Promise.reject("Native bridge is not available");
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }, wellFormed);
    } catch (e) {
      return Promise.reject("invalid args for command `" + cmd + "`: " + e);
    }
    // The native side answers with its envelope as the text of a rejection (see bridge.cpp);
    // anything else that rejects is the engine's own failure and stays one.
    return port.postMessage(message).then(
      function () {
        throw "Native bridge answered without an envelope";
      },
      function (e) {
        var text = e && typeof e.message === "string" ? e.message : String(e);
        var r;
        try {
          r = JSON.parse(text);
        } catch (_) {
          throw text;
        }
        if (!r || typeof r.ok !== "boolean") throw text;
        if (r.ok) return r.value;
        throw r.error;
      },
    );
  }
  function listen(event, handler) {
    var id = nextId++;
    listeners.set(id, { event: String(event), handler: handler });
    return id;
  }
  function unlisten(id) {
    listeners.delete(id);
  }
  Object.defineProperty(window, "__NEMBROOK_IPC__", {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten }),
  });
  function dispatch(event, payload) {
    Array.from(listeners.values()).forEach(function (l) {
      if (l.event !== event) return;
      try {
        l.handler(payload);
      } catch (e) {
        console.error(e);
      }
    });
  }
  Object.defineProperty(window, "__NEMBROOK_DISPATCH__", { value: dispatch });
  // An event whose large text comes as an argument of its own.
  Object.defineProperty(window, "__NEMBROOK_DISPATCH_TEXT__", {
    value: function (event, payloadJson, field, text) {
      var payload = JSON.parse(payloadJson);
      payload[field] = text;
      dispatch(event, payload);
    },
  });
})();
)JS";
  return s;
}

const std::string& link_script() {
  static const std::string s = R"JS((function () {
  "use strict";
  document.addEventListener("click", function (e) {
    var el = e.target;
    var link = el && el.closest ? el.closest("a") : null;
    if (!link || link.target !== "_blank") return;
    var href = link.href || "";
    var lower = href.toLowerCase();
    if (!/^(https?:\/\/|mailto:|tel:)/.test(lower)) return;
    e.preventDefault();
    window.__NEMBROOK_IPC__.invoke("plugin:shell|open", { path: href }).catch(function (err) {
      console.error(err);
    });
  }, true);
})();
)JS";
  return s;
}

static std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

ServiceConfig service_config_from_env() { return {env_value("NEMBROOK_API_URL"), env_value("NEMBROOK_WS_URL")}; }

std::string config_script(const ServiceConfig& config) {
  nlohmann::json c = nlohmann::json::object();
  if (config.api_url) c["apiUrl"] = *config.api_url;
  if (config.ws_url) c["wsUrl"] = *config.ws_url;
  return "window.__NEMBROOK_CONFIG__ = Object.freeze(" + c.dump(-1, ' ', true) + ");\n";
}

std::string dispatch_script(const std::string& event, const std::string& payload_json) {
  return std::string("window.") + kDispatchFunction + " && window." + kDispatchFunction + "(" +
         nlohmann::json(event).dump(-1, ' ', true) + ", " + payload_json + ");";
}

std::optional<LargeText> split_large_text(const nlohmann::json& payload, std::size_t min_bytes) {
  static const std::string kField = "content";
  if (!payload.is_object()) return std::nullopt;
  auto found = payload.find(kField);
  if (found == payload.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  // With a length, GLib also counts a NUL byte as invalid: a GVariant string cannot hold one.
  if (text.size() < min_bytes || !g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::nullopt;
  nlohmann::json rest = nlohmann::json::object();
  for (auto it = payload.begin(); it != payload.end(); ++it)
    if (it.key() != kField) rest[it.key()] = *it;
  // The serialised form of a GVariant string is its bytes and a NUL, taken as they are.
  auto* kept = new std::string();
  kept->reserve(text.size() + 1);
  kept->append(text);
  kept->push_back('\0');
  GBytes* bytes = g_bytes_new_with_free_func(
      kept->data(), kept->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
  std::shared_ptr<GVariant> variant(g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE)),
                                    g_variant_unref);
  g_bytes_unref(bytes);
  return LargeText{rest.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace), kField, std::move(variant)};
}

GVariant* large_text_arguments(const std::string& event, const LargeText& large) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "e", g_variant_new_string(event.c_str()));
  g_variant_dict_insert_value(&dict, "p", g_variant_new_string(large.rest_json.c_str()));
  g_variant_dict_insert_value(&dict, "f", g_variant_new_string(large.field.c_str()));
  g_variant_dict_insert_value(&dict, "t", large.text.get());
  return g_variant_dict_end(&dict);
}

}  // namespace nb::shell
