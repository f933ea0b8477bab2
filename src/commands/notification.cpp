#include "notification.h"

#include <gio/gio.h>
#include <glib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/own_icon.h"
#include "common/process.h"
#include "sync_helpers_detail.h"

namespace nb::commands {
namespace {

struct Held {
  std::string title, body;
  Responder done;
};

// What a server said, kept with the unique name of the server that said it: another owner of
// the name (a server started later, or a restart) is asked again.
struct Known {
  std::string owner;
  bool markup = true;
};

constexpr const char* kServerName = "org.freedesktop.Notifications";

std::mutex g_mutex;
std::optional<Known> g_known;
std::optional<bool> g_forced;  // tests only
bool g_asking = false;
std::vector<Held> g_held;

void spawn(const std::string& title, const std::string& body, bool markup, const Responder& done) {
  // The summary stays as written: servers show it as plain text.
  auto started = spawn_detached({"notify-send", "--app-name=Nembrook", "--icon=" + own_icon(), "--urgency=normal", "--",
                                 title, markup ? detail::notification_body_markup(body) : body});
  if (!started) return done(std::unexpected("notify-send failed: " + started.error()));
  done(ok_null());
}

// Ends a round of asking: `answer` is kept only when a server gave it; what waited is sent
// escaped without one.
void settle(std::optional<Known> answer) {
  std::vector<Held> held;
  {
    std::lock_guard lock(g_mutex);
    g_asking = false;
    g_known = answer;
    held.swap(g_held);
  }
  const bool markup = !answer || answer->markup;
  for (auto& h : held) spawn(h.title, h.body, markup, h.done);
}

// One round: who owns the name, then, for an owner not asked yet, its capabilities. Each bus
// call has its own time limit, and the timer bounds the whole round; whichever comes first
// settles, the other finds it settled.
struct Query {
  GSource* timer = nullptr;
  bool done = false;
  GDBusConnection* bus = nullptr;
  std::string owner;
  ~Query() {
    if (bus) g_object_unref(bus);
  }
};
using QueryRef = std::shared_ptr<Query>;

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

void finish(QueryRef* query, std::optional<Known> answer) {
  std::unique_ptr<QueryRef> owned(query);
  Query& q = **owned;
  if (q.done) return;
  q.done = true;
  if (q.timer) {
    g_source_destroy(q.timer);
    q.timer = nullptr;
  }
  settle(std::move(answer));
}

GVariant* reply_of(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) g_error_free(error);
  return reply;
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  auto* query = static_cast<QueryRef*>(data);
  GVariant* reply = reply_of(source, result);
  if (!reply) return finish(query, std::nullopt);
  const bool markup = lists_body_markup(reply);
  g_variant_unref(reply);
  finish(query, Known{(*query)->owner, markup});
}

void on_owner(GObject* source, GAsyncResult* result, gpointer data) {
  auto* query = static_cast<QueryRef*>(data);
  GVariant* reply = reply_of(source, result);
  if (!reply || (*query)->done) {
    if (reply) g_variant_unref(reply);
    return finish(query, std::nullopt);  // no server now
  }
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  (*query)->owner = owner;
  g_variant_unref(reply);
  std::optional<Known> known;
  {
    std::lock_guard lock(g_mutex);
    known = g_known;
  }
  if (known && known->owner == (*query)->owner) return finish(query, known);
  // Asked of that owner itself, so the answer belongs to the server that owner is.
  g_dbus_connection_call((*query)->bus, (*query)->owner.c_str(), "/org/freedesktop/Notifications", kServerName,
                         "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                         static_cast<gint>(detail::kCapabilitiesTimeout.count()), nullptr, on_capabilities, query);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* query = static_cast<QueryRef*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus || (*query)->done) {
    if (error) g_error_free(error);
    if (bus) g_object_unref(bus);
    return finish(query, std::nullopt);
  }
  (*query)->bus = bus;
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         g_variant_new("(s)", kServerName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                         static_cast<gint>(detail::kCapabilitiesTimeout.count()), nullptr, on_owner, query);
}

gboolean on_timeout(gpointer data) {
  auto* query = static_cast<QueryRef*>(data);
  (*query)->timer = nullptr;  // the source goes with this return
  finish(new QueryRef(*query), std::nullopt);
  return G_SOURCE_REMOVE;
}

void ask_capabilities() {
  auto query = std::make_shared<Query>();
  // A little beyond the capabilities call's own limit, for getting the bus and the owner.
  GSource* timer = g_timeout_source_new(static_cast<guint>(detail::kCapabilitiesTimeout.count() + 1000));
  g_source_set_callback(timer, on_timeout, new QueryRef(query),
                        [](gpointer data) { delete static_cast<QueryRef*>(data); });
  query->timer = timer;
  g_source_attach(timer, g_main_context_get_thread_default());
  g_source_unref(timer);  // the context holds it until it fires or is destroyed
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new QueryRef(query));
}

}  // namespace

void send_notification_async(const std::string& title, const std::string& body, Responder done) {
  std::optional<bool> forced;
  bool ask = false;
  {
    std::lock_guard lock(g_mutex);
    forced = g_forced;
    if (!forced && g_held.size() < detail::kNotificationsHeld) {
      g_held.push_back({title, body, std::move(done)});
      done = nullptr;
      ask = !std::exchange(g_asking, true);
    }
  }
  if (ask) ask_capabilities();
  // Too many waiting: escaped is the form no server misreads.
  if (done) spawn(title, body, forced.value_or(true), done);
}

namespace detail {

void set_body_markup_for_tests(std::optional<bool> markup) {
  std::lock_guard lock(g_mutex);
  g_forced = markup;
  g_known.reset();
}

}  // namespace detail
}  // namespace nb::commands
