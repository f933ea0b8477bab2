// Notifications against a recording notification server on the test's own
// session bus (no service activation): the body goes out escaped only to a
// server that lists "body-markup", each server is asked once while it owns the
// name, a server that never answers holds neither the calling loop nor the
// notification, and servers started later or swapped in are asked again.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/notification.h"
#include "common/own_icon.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using nb::test::Child;

// Introspection data for the four methods on_call answers. Notify's string arguments at positions
// 2, 3 and 4 are the icon, summary and body that on_call reads.
const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
  </interface>
</node>)";

// One Notify call as the recorder received it.
struct Shown {
  std::string summary, body, icon;
};

// The notification server: its own connection, thread and main context.
class Recorder {
 public:
  // Waits up to 20 s for run to reach ready_, then returns either way. ready() tells whether the
  // name was actually owned.
  explicit Recorder(const std::string& address) {
    context_ = g_main_context_new();
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [this] { return ready_; });
  }
  ~Recorder() {
    // The quit is posted onto the recorder's own context, so the loop stops on its own thread. run
    // then answers the held calls and flushes before the join returns.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_context_unref(context_);
  }
  // True only when RequestName on the bus answered with code 1. It stays false if the connection
  // failed or the call failed.
  bool ready() const { return owned_; }

  // The capabilities it lists; nullopt: it never answers the question.
  void set_capabilities(std::optional<std::vector<std::string>> caps) {
    std::lock_guard lock(mutex_);
    caps_ = std::move(caps);
  }
  // GetCapabilities calls from `sender` so far.
  int asked_by(const std::string& sender) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& s : askers_) n += s == sender;
    return n;
  }
  // Returns the last recorded notification with this summary. It returns nullopt if none arrives
  // within the limit.
  std::optional<Shown> wait_shown(const std::string& summary, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex_);
    std::optional<Shown> found;
    // The predicate rescans every entry in shown_ on each wake-up; later matches overwrite found,
    // so the newest one wins.
    changed_.wait_for(lock, limit, [&] {
      for (auto& s : shown_)
        if (s.summary == summary) found = s;
      return found.has_value();
    });
    return found;
  }

 private:
  void run(const std::string& address) {
    // Makes this context the thread default before the connection is created, so that connection's
    // method calls are dispatched by this thread's loop.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // The vtable is static because the object registration refers to it for as long as the
    // connection lives.
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    if (bus) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // The name is requested synchronously, before the loop runs, so the constructor only returns
      // once ownership is settled or the 10 s timeout has passed.
      GVariant* r =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        owned_ = code == 1;
        g_variant_unref(r);
      }
    } else {
      // A failed connection still falls through to set ready_, so the constructor does not wait
      // the full 20 s. In that case owned_ stays false.
      g_error_free(error);
    }
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    // Notifies after releasing the lock, so the woken constructor can take the mutex at once.
    changed_.notify_all();
    g_main_loop_run(loop_);
    // Calls held because no capabilities were set get an error only now, once the loop has ended.
    // held_ is touched only here and in on_call, both on the recorder thread.
    for (auto* held : held_) g_dbus_method_invocation_return_dbus_error(held, "org.example.Gone", "stopped");
    if (bus) {
      // Flushes so the error replies leave before the connection is dropped.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
  }

  // Runs on the recorder thread for each incoming call. GetCapabilities records its sender; if
  // caps_ is unset, the call is held unanswered.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<Recorder*>(data);
    std::string name = method;
    if (name == "GetCapabilities") {
      std::optional<std::vector<std::string>> caps;
      {
        std::lock_guard lock(self->mutex_);
        self->askers_.push_back(sender ? sender : "");
        // The capabilities are copied under the lock, so a concurrent set_capabilities from the
        // test thread cannot change them mid-reply.
        caps = self->caps_;
      }
      if (!caps) {
        self->held_.push_back(call);  // answered only at the end, as an error
        return;
      }
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      for (auto& c : *caps) g_variant_builder_add(&b, "s", c.c_str());
      g_dbus_method_invocation_return_value(call, g_variant_new("(as)", &b));
    } else if (name == "Notify") {
      const gchar *summary = nullptr, *body = nullptr, *icon = nullptr;
      // "&s" borrows the strings from params; they are copied into a Shown before the call
      // returns.
      g_variant_get_child(params, 2, "&s", &icon);
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      {
        std::lock_guard lock(self->mutex_);
        self->shown_.push_back({summary, body, icon});
      }
      self->changed_.notify_all();
      // Every notification gets the id 1.
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 1u));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "recorder", "test", "1", "1.2"));
    } else {
      // CloseNotification and any other method get an empty reply.
      g_dbus_method_invocation_return_value(call, nullptr);
    }
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool owned_ = false;
  std::optional<std::vector<std::string>> caps_;
  std::vector<std::string> askers_;
  std::vector<Shown> shown_;
  std::vector<GDBusMethodInvocation*> held_;  // recorder thread only
};

// Both are created and deleted by main; the last test replaces g_server with fresh recorders.
Child* g_bus = nullptr;
Recorder* g_server = nullptr;

// The command as the GTK loop runs it, on a main context of the test's own.
struct Sent {
  // What the command's responder delivered, or a "not settled" error.
  nb::CommandResult result;
  // returned_after is the time until send_notification_async returned; settled_after is the time
  // until its responder ran or the limit passed.
  std::chrono::milliseconds returned_after, settled_after;
};

// Pushes a fresh context as the thread default so the command's async callbacks dispatch here. It
// iterates without blocking, sleeping 5 ms when idle, until a result arrives or the limit passes.
Sent send(const std::string& title, const std::string& body, std::chrono::seconds limit = 30s) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::optional<nb::CommandResult> result;
  auto start = std::chrono::steady_clock::now();
  nb::commands::send_notification_async(title, body, [&result](nb::CommandResult r) { result = std::move(r); });
  auto returned = std::chrono::steady_clock::now();
  while (!result && std::chrono::steady_clock::now() < start + limit)
    if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(5ms);
  auto settled = std::chrono::steady_clock::now();
  // Sources the command left behind (a cancelled timer) go with the context.
  while (g_main_context_iteration(context, FALSE)) {}
  // The context is popped and dropped after every pending source has run, so nothing from this
  // send leaks into the next one.
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  using std::chrono::duration_cast;
  return {result ? std::move(*result) : nb::CommandResult(std::unexpected(std::string("not settled"))),
          duration_cast<std::chrono::milliseconds>(returned - start),
          duration_cast<std::chrono::milliseconds>(settled - start)};
}

// The process's shared session connection, held for the run so the command's own lookups of
// the bus find this one and its name tells its calls apart from notify-send's.
GDBusConnection* g_session = nullptr;
// The unique name of the shared connection. asked_by uses it to count only this process's
// GetCapabilities calls.
std::string own_name() { return g_session ? g_dbus_connection_get_unique_name(g_session) : ""; }

// Each title gets a fresh number, so wait_shown never matches a notification left from an earlier
// send.
int serial = 0;
std::string title(const std::string& text) { return text + " #" + std::to_string(++serial); }

TEST(NotificationMarkup, TheBodyIsEscapedOnlyForAServerThatReadsMarkup) {
  // The shared recorder must own the name, or no notification can reach it.
  ASSERT_TRUE(g_server && g_server->ready());
  const std::string body = "Tom & <b>Jerry</b>, a < b &amp; c";
  struct Case {
    std::vector<std::string> caps;
    std::string shown;
  };
  // Only the first case lists "body-markup". There even an existing "&amp;" is escaped again, to
  // "&amp;amp;".
  const std::vector<Case> cases = {
      {{"body", "body-markup", "actions"}, "Tom &amp; &lt;b&gt;Jerry&lt;/b&gt;, a &lt; b &amp;amp; c"},
      {{"body", "actions", "persistence"}, body},
      {{}, body},
  };
  for (const auto& c : cases) {
    // Installed, the theme's name; run from the build tree, the icon file.
    nb::set_own_icon(&c == &cases.front() ? "nembrook" : "/tmp/nb-icons/icon.png");
    // Clearing the test override makes the command ask the server again for this case.
    nb::commands::detail::set_body_markup_for_tests(std::nullopt);
    g_server->set_capabilities(c.caps);
    // The baseline is taken because the shared recorder's count accumulates across cases and
    // tests.
    const int asked = g_server->asked_by(own_name());
    for (int i = 0; i < 2; ++i) {
      // The summary is plain text to every server: as written.
      const std::string t = title("<b>Ada</b> & Co");
      auto sent = send(t, body);
      ASSERT_TRUE(sent.result.has_value()) << sent.result.error();
      auto shown = g_server->wait_shown(t);
      ASSERT_TRUE(shown.has_value()) << "no notification " << t;
      EXPECT_EQ(shown->summary, t);
      EXPECT_EQ(shown->body, c.shown) << c.caps.size();
      EXPECT_EQ(shown->icon, nb::own_icon());
    }
    // Two sends but one question: the second send uses the kept answer.
    EXPECT_EQ(g_server->asked_by(own_name()) - asked, 1) << "the server is asked once, the answer kept";
  }
}

TEST(NotificationMarkup, AServerThatNeverAnswersHoldsNeitherTheLoopNorTheNotification) {
  ASSERT_TRUE(g_server && g_server->ready());
  nb::commands::detail::set_body_markup_for_tests(std::nullopt);
  // With no capabilities set, the recorder holds the GetCapabilities call, so the command can only
  // give up after its own timeout.
  g_server->set_capabilities(std::nullopt);
  const std::string t = title("silent");
  auto sent = send(t, "x < y");
  ASSERT_TRUE(sent.result.has_value()) << sent.result.error();
  EXPECT_LT(sent.returned_after, 1000ms) << "the call waits on nothing";
  // Settling waits for the capabilities timeout, allowing 200 ms of slack, yet the notification is
  // still sent afterwards.
  EXPECT_GE(sent.settled_after, nb::commands::detail::kCapabilitiesTimeout - 200ms);
  auto shown = g_server->wait_shown(t);
  ASSERT_TRUE(shown.has_value());
  // Without an answer the body is escaped: no text is ever read as markup.
  EXPECT_EQ(shown->body, "x &lt; y");

  // Not kept: the next one asks again and is sent as the server now says it can show it.
  g_server->set_capabilities(std::vector<std::string>{"body"});
  // After the silent server starts answering, the next send must ask once more.
  const int asked = g_server->asked_by(own_name());
  const std::string after = title("after silence");
  auto next = send(after, "a & b");
  ASSERT_TRUE(next.result.has_value());
  // The answer now comes at once, so settling is quick.
  EXPECT_LT(next.settled_after, 1000ms);
  auto again = g_server->wait_shown(after);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->body, "a & b");
  EXPECT_EQ(g_server->asked_by(own_name()) - asked, 1);
}

// Set by main; the last test uses it to start replacement recorders on the same bus.
std::string g_address;

// GetNameOwner fails while the name is unowned, so "" means no server is present.
std::string name_owner() {
  GVariant* r =
      g_dbus_connection_call_sync(g_session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return "";
  const gchar* owner = nullptr;
  g_variant_get(r, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(r);
  return out;
}

// Polls every 10 ms; returns false if the name is still owned after the limit.
bool no_server_within(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!name_owner().empty())
    if (std::chrono::steady_clock::now() > end) return false;
    else std::this_thread::sleep_for(10ms);
  return true;
}

// Last: it replaces the shared server.
TEST(NotificationMarkup, AServerStartedLaterOrSwappedInIsAskedAndSentWhatItCanShow) {
  ASSERT_TRUE(g_server && g_server->ready());
  nb::commands::detail::set_body_markup_for_tests(std::nullopt);
  // Dropping the shared recorder leaves the name free, so the first send below runs against no
  // server at all.
  delete g_server;
  g_server = nullptr;
  // Waits until the bus has dropped the name, so the send that follows really finds nobody.
  ASSERT_TRUE(no_server_within(20s));
  // Asked while no server is there: nothing is learnt.
  ASSERT_TRUE(send(title("nobody"), "Tom & Jerry").result.has_value());

  const std::string body = "Tom & Jerry";
  struct Step {
    std::vector<std::string> caps;
    std::string shown;
  };
  // The steps alternate markup support, so a kept answer from the previous server would show up as
  // a wrong body.
  const std::vector<Step> servers = {
      {{"body", "body-markup"}, "Tom &amp; Jerry"},
      {{"body"}, "Tom & Jerry"},
      {{"body", "body-markup", "actions"}, "Tom &amp; Jerry"},
  };
  for (const auto& step : servers) {
    if (g_server) {
      delete g_server;
      g_server = nullptr;
      // The old owner must be gone before the new recorder requests the name, or that request
      // cannot succeed.
      ASSERT_TRUE(no_server_within(20s));
    }
    g_server = new Recorder(g_address);
    ASSERT_TRUE(g_server->ready());
    g_server->set_capabilities(step.caps);
    for (int i = 0; i < 2; ++i) {
      const std::string t = title("swap");
      ASSERT_TRUE(send(t, body).result.has_value());
      auto shown = g_server->wait_shown(t);
      ASSERT_TRUE(shown.has_value()) << t;
      EXPECT_EQ(shown->body, step.shown) << step.caps.size();
    }
    // An absolute count of 1 is correct here, because each step's recorder is new.
    EXPECT_EQ(g_server->asked_by(own_name()), 1) << "each server is asked once";
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Only listing tests needs no bus, so no daemon is started for it.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // The tests' bus starts no services: no notification server of the machine's can answer.
  g_bus = new Child({"dbus-daemon", "--config-file=" NB_SESSION_BUS_CONF, "--nofork", "--print-address=1"}, true);
  // dbus-daemon prints its address as the first line of its output; an empty line means it did not
  // start.
  std::string address = g_address = g_bus->first_line();
  int rc = 1;
  if (!address.empty()) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    g_server = new Recorder(address);
    g_session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The tests run between setting up the recorder and connection and tearing them down again.
    rc = RUN_ALL_TESTS();
    if (g_session) g_object_unref(g_session);
    delete g_server;
  } else {
    std::fprintf(stderr, "no session bus could be started\n");
  }
  // The daemon is stopped last, after every connection to it has been closed.
  delete g_bus;
  return rc;
}
