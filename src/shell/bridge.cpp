// The command bridge: the page posts {cmd, args}; the reply is a JSON envelope
// {ok, value} or {ok: false, error} that the page's invoke() turns into a settled promise.
#include <atomic>

#include "common/logging.h"
#include "grants.h"
#include "shell_internal.h"

namespace nb::shell {
namespace {

// One call from the page; settled exactly once, from whichever thread answers.
class PendingCall {
 public:
  explicit PendingCall(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  ~PendingCall() {
    // A responder dropped without an answer must not leave the page waiting.
    if (!settled_.exchange(true)) send(envelope(std::unexpected(std::string("Command was dropped without an answer"))));
    else release();
  }

  void settle(CommandResult result) {
    if (settled_.exchange(true)) return;
    send(envelope(result));
  }

 private:
  static std::string envelope(const CommandResult& r) {
    OrderedJson e = r ? OrderedJson{{"ok", true}, {"value", *r}} : OrderedJson{{"ok", false}, {"error", r.error()}};
    return e.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  }

  // The envelope goes back as the reply's error text, which is plain text to the engine: a reply
  // value would have to live in a script context of the engine's, and holding one past the
  // handler, or making a context of our own, leaves a second script VM on this thread. The
  // engine drops its idle one after some seconds and makes it anew; destroying a VM while
  // another lives crashed inside the engine. The page's bridge reads the envelope from the text.
  void send(std::string text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    run_on_main([reply, text = std::move(text)] {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      webkit_script_message_reply_unref(reply);
    });
  }

  void release() {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    if (!reply) return;
    run_on_main([reply] { webkit_script_message_reply_unref(reply); });
  }

  std::atomic<bool> settled_{false};
  WebKitScriptMessageReply* reply_;
};

bool from_our_pages(const View& view) {
  const char* uri = webkit_web_view_get_uri(view.web_view);
  return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
}

}  // namespace

void handle_page_message(Shell& shell, const View& view, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto call = std::make_shared<PendingCall>(reply);
  Responder respond = [call](CommandResult r) { call->settle(std::move(r)); };

  Json parsed;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    parsed = Json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    respond(std::unexpected(std::string("invalid message: expected {cmd, args}")));
    return;
  }
  const std::string cmd = parsed["cmd"].get<std::string>();
  const Json args = parsed.contains("args") ? parsed["args"] : Json::object();

  // Only the embedded front end may drive the native side.
  if (!from_our_pages(view)) {
    respond(std::unexpected("Command " + cmd + " not allowed from this page"));
    return;
  }
  if (cmd.starts_with("plugin:")) {
    if (!is_granted(shell.context().grants, cmd, view.label)) {
      respond(std::unexpected("Command " + cmd + " not allowed on window " + view.label));
      return;
    }
    handle_plugin_command(shell, view, cmd, args, std::move(respond));
    return;
  }
  if (!commands::invoke_handler(cmd, args, respond, shell.command_context()))
    respond(std::unexpected("Command " + cmd + " not found"));
}

}  // namespace nb::shell
