/*
 * Builds the scripts and call arguments the shell puts into each page: the bridge that carries
 * commands out and events in, the link handler, the service config and the dispatch script for one
 * event. An event normally reaches the page through dispatch_script, which calls the page function
 * the bridge defines. A dispatch script that runs before the bridge does nothing, because it tests
 * for that function first. A payload whose "content" is a large UTF-8 string is split instead:
 * split_large_text leaves the rest as JSON and the text as a GVariant, and large_text_arguments
 * packs both for a call to kDispatchTextFunction.
 */
#include "init_script.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace nb::shell {

// A function-local static: it is built on the first call and returned by reference for the rest of
// the process, as are link_script's.
const std::string& bridge_script() {
  // invoke posts {cmd, args} as JSON with lone surrogates turned into U+FFFD. It reads the reply
  // from the rejection's text as an {ok, value or error} envelope, so a post that fulfils counts
  // as a failure. Events for a name that no listener has taken yet are held, up to 128 events or
  // 64M UTF-16 units of "content", until the first listen of that name delivers them in a
  // microtask. drop discards them. After that first listen, an event with no listener is not held.
  // A second run of the script returns at once, and its last step posts to the ready handler.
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
  // Events that came before any listener of theirs in this document (the page's modules start
  // after the shell hands over what waited for it) are kept for the first one, in order.
  // Bounded: past either bound the oldest go.
  var MAX_HELD = 128;
  var MAX_HELD_UNITS = 64 * 1024 * 1024;
  var held = [];
  var heldUnits = 0;
  var listened = new Set();
  function units(payload) {
    return payload && typeof payload.content === "string" ? payload.content.length : 0;
  }
  function hold(event, payload) {
    held.push({ event: event, payload: payload });
    heldUnits += units(payload);
    var dropped = 0;
    while (held.length > 1 && (held.length > MAX_HELD || heldUnits > MAX_HELD_UNITS)) {
      heldUnits -= units(held.shift().payload);
      dropped++;
    }
    if (dropped > 0) console.warn("[bridge] " + dropped + " event(s) let go before anything listened to them");
  }
  function takeHeld(event) {
    var mine = held.filter(function (h) { return h.event === event; });
    if (mine.length === 0) return mine;
    held = held.filter(function (h) { return h.event !== event; });
    heldUnits = held.reduce(function (n, h) { return n + units(h.payload); }, 0);
    return mine;
  }
  function listen(event, handler) {
    var id = nextId++;
    var name = String(event);
    listeners.set(id, { event: name, handler: handler });
    if (!listened.has(name)) {
      listened.add(name);
      var mine = takeHeld(name);
      // Before any later event: those come in tasks of their own, after this microtask.
      if (mine.length > 0) queueMicrotask(function () {
        mine.forEach(function (h) { deliver(h.event, h.payload); });
      });
    }
    return id;
  }
  function unlisten(id) {
    listeners.delete(id);
  }
  // Forgets what waits for a first listener of `event` (a page that will not take it after all).
  function drop(event) {
    listened.add(String(event));
    takeHeld(String(event));
  }
  Object.defineProperty(window, "__NEMBROOK_IPC__", {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, drop: drop }),
  });
  function deliver(event, payload) {
    var taken = false;
    Array.from(listeners.values()).forEach(function (l) {
      if (l.event !== event) return;
      taken = true;
      try {
        l.handler(payload);
      } catch (e) {
        console.error(e);
      }
    });
    return taken;
  }
  function dispatch(event, payload) {
    if (!deliver(event, payload) && !listened.has(event)) hold(event, payload);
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
  // The shell holds events until this document's bridge is up.
  var ready = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nembrookReady;
  if (ready) ready.postMessage("");
})();
)JS";
  return s;
}

const std::string& link_script() {
  // Listens on the document in the capture phase. Only an anchor with target _blank whose resolved
  // href starts, in lower case, with http(s), mailto or tel has its default prevented. It is then
  // handed to plugin:shell|open, which checks the scheme again natively.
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

// Unset and empty both give nullopt, so an empty variable leaves its key out of the config script.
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

// The event name is JSON-quoted, so it becomes a JS string literal, while payload_json is pasted
// as it is and must be valid JSON. Example: event "x" and payload {"a":1} give
// window.__NEMBROOK_DISPATCH__ && window.__NEMBROOK_DISPATCH__("x", {"a":1});
std::string dispatch_script(const std::string& event, const std::string& payload_json) {
  return std::string("window.") + kDispatchFunction + " && window." + kDispatchFunction + "(" +
         nlohmann::json(event).dump(-1, ' ', true) + ", " + payload_json + ");";
}

std::optional<LargeText> split_large_text(nlohmann::json& payload, std::size_t min_bytes) {
  static const std::string kField = "content";
  // Only an object payload with a string "content" can be split; any other payload is left
  // untouched.
  if (!payload.is_object()) return std::nullopt;
  auto found = payload.find(kField);
  if (found == payload.end() || !found->is_string()) return std::nullopt;
  auto& text = found->get_ref<std::string&>();
  // With a length, GLib also counts a NUL byte as invalid: a GVariant string cannot hold one.
  if (text.size() < min_bytes || !g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::nullopt;
  // The serialised form of a GVariant string is its bytes and a NUL, which a std::string holds
  // after its last character: the text is moved in, never copied.
  auto* kept = new std::string(std::move(text));
  // The emptied field is erased, so rest_json leaves it out; the page sets it back by the name in
  // `field`.
  payload.erase(found);
  // size + 1 takes in the NUL that std::string keeps after its data, which the serialised GVariant
  // string ends with. The free function deletes the heap string when the last reference to the
  // bytes goes.
  GBytes* bytes = g_bytes_new_with_free_func(
      kept->data(), kept->size() + 1, [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
  // The variant takes its own reference to the bytes, so the local one is dropped below. The TRUE
  // argument leans on the UTF-8 and NUL test above in place of GVariant's own check. ref_sink
  // makes the floating variant one that the shared_ptr owns and unrefs.
  std::shared_ptr<GVariant> variant(g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE)),
                                    g_variant_unref);
  g_bytes_unref(bytes);
  // The replace handler turns invalid UTF-8 elsewhere in the payload into U+FFFD instead of
  // throwing. Example: {"content": 600 KB of text, "path": "a"} gives rest_json {"path":"a"},
  // field "content" and the text as the variant.
  return LargeText{payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace), kField, std::move(variant)};
}

// The keys e, p, f and t are the parameter names that kDispatchTextBody uses. The three new
// strings are floating and are sunk by the dictionary. The text variant is not floating, so
// insertion takes a reference of its own and the LargeText keeps its own.
GVariant* large_text_arguments(const std::string& event, const LargeText& large) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "e", g_variant_new_string(event.c_str()));
  g_variant_dict_insert_value(&dict, "p", g_variant_new_string(large.rest_json.c_str()));
  g_variant_dict_insert_value(&dict, "f", g_variant_new_string(large.field.c_str()));
  g_variant_dict_insert_value(&dict, "t", large.text.get());
  // Ending the dictionary clears the stack GVariantDict and returns a floating variant, which the
  // caller owns until something sinks it.
  return g_variant_dict_end(&dict);
}

}  // namespace nb::shell
