#include "notification.h"

#include <gio/gio.h>
#include <glib.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/process.h"
#include "sync_helpers_detail.h"

namespace nb::commands {
namespace {

struct Held {
  std::string title, body;
  Responder done;
};

enum class Markup { Unknown, Asking, Yes, No };

// What the server said, and the calls waiting for its first answer.
std::mutex g_mutex;
Markup g_markup = Markup::Unknown;
std::vector<Held> g_held;

void spawn(const std::string& title, const std::string& body, bool markup, const Responder& done) {
  // The summary stays as written: servers show it as plain text.
  auto started = spawn_detached({"notify-send", "--app-name=Nembrook", "--icon=nembrook", "--urgency=normal", "--",
                                 title, markup ? detail::notification_body_markup(body) : body});
  if (!started) return done(std::unexpected("notify-send failed: " + started.error()));
  done(ok_null());
}

// Keeps the answer and sends what waited for it.
void settle(bool markup) {
  std::vector<Held> held;
  {
    std::lock_guard lock(g_mutex);
    if (g_markup != Markup::Asking) return;
    g_markup = markup ? Markup::Yes : Markup::No;
    held.swap(g_held);
  }
  for (auto& h : held) spawn(h.title, h.body, markup, h.done);
}

// One query: the bus call has its own time limit, and the timer bounds getting the bus as well;
// whichever comes first settles, the other finds it settled.
struct Query {
  GSource* timer = nullptr;
  bool done = false;
};

bool lists_body_markup(GVariant* reply) {
  GVariant* caps = g_variant_get_child_value(reply, 0);
  gsize n = 0;
  const gchar** names = g_variant_get_strv(caps, &n);
  bool found = false;
  for (gsize i = 0; i < n && !found; ++i) found = g_strcmp0(names[i], "body-markup") == 0;
  g_free(names);
  g_variant_unref(caps);
  return found;
}

void finish(std::shared_ptr<Query>* query, bool markup) {
  std::unique_ptr<std::shared_ptr<Query>> owned(query);
  Query& q = **owned;
  if (q.done) return;
  q.done = true;
  if (q.timer) {
    g_source_destroy(q.timer);
    q.timer = nullptr;
  }
  settle(markup);
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  bool markup = true;  // no answer: escape, so no text is read as markup
  if (reply) {
    markup = lists_body_markup(reply);
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  finish(static_cast<std::shared_ptr<Query>*>(data), markup);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* query = static_cast<std::shared_ptr<Query>*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus || (*query)->done) {
    if (error) g_error_free(error);
    if (bus) g_object_unref(bus);
    return finish(query, true);
  }
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(detail::kCapabilitiesTimeout.count()), nullptr,
                         on_capabilities, query);
  g_object_unref(bus);
}

gboolean on_timeout(gpointer data) {
  auto* query = static_cast<std::shared_ptr<Query>*>(data);
  (*query)->timer = nullptr;  // the source goes with this return
  finish(new std::shared_ptr<Query>(*query), true);
  return G_SOURCE_REMOVE;
}

void ask_capabilities() {
  auto query = std::make_shared<Query>();
  // A little beyond the call's own limit, for getting the bus.
  GSource* timer = g_timeout_source_new(static_cast<guint>(detail::kCapabilitiesTimeout.count() + 1000));
  g_source_set_callback(timer, on_timeout, new std::shared_ptr<Query>(query),
                        [](gpointer data) { delete static_cast<std::shared_ptr<Query>*>(data); });
  query->timer = timer;
  g_source_attach(timer, g_main_context_get_thread_default());
  g_source_unref(timer);  // the context holds it until it fires or is destroyed
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new std::shared_ptr<Query>(query));
}

}  // namespace

void send_notification_async(const std::string& title, const std::string& body, Responder done) {
  Markup known;
  bool ask = false;
  {
    std::lock_guard lock(g_mutex);
    known = g_markup;
    if (known == Markup::Unknown) {
      g_markup = known = Markup::Asking;
      ask = true;
    }
    if (known == Markup::Asking && g_held.size() < detail::kNotificationsHeld) {
      g_held.push_back({title, body, std::move(done)});
      done = nullptr;
    }
  }
  if (ask) ask_capabilities();
  // Known, or too many waiting: escaped is the form no server misreads.
  if (done) spawn(title, body, known != Markup::No, done);
}

namespace detail {

void set_body_markup_for_tests(std::optional<bool> markup) {
  std::lock_guard lock(g_mutex);
  g_markup = !markup ? Markup::Unknown : *markup ? Markup::Yes : Markup::No;
}

}  // namespace detail
}  // namespace nb::commands
