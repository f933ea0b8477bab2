// The secret store commands against a real keyring daemon on a private
// session bus with a throw-away home; the daemon is started before the first
// store call (otherwise a keyring-creation prompt would block).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <thread>

#include "commands/secrets.h"
#include "test_support.h"

using nb::commands::secret_read;
using nb::commands::secret_remove;
using nb::commands::secret_write;
using nb::test::Child;

namespace {

nb::test::TempDir* g_tmp = nullptr;
Child* g_bus = nullptr;
Child* g_keyring = nullptr;

GDBusConnection* bus() {
  static GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return c;
}

bool name_has_owner(const char* name) {
  GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

std::string call_secret_service(const char* method, GVariant* args, const char* reply_type) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                            "org.freedesktop.Secret.Service", method, args,
                                            G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  if (!r) {
    std::string msg = err->message;
    g_error_free(err);
    return "error: " + msg;
  }
  std::string out;
  if (std::string(reply_type) == "(o)") {
    const char* path;
    g_variant_get(r, "(&o)", &path);
    out = path;
  }
  g_variant_unref(r);
  return out;
}

bool start_store() {
  const auto& d = g_tmp->path();
  for (const char* sub : {"home", "runtime", "data", "config"}) std::filesystem::create_directories(d / sub);
  std::filesystem::permissions(d / "runtime", std::filesystem::perms::owner_all);
  ::setenv("HOME", (d / "home").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (d / "runtime").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);

  g_bus = new Child({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, true);
  std::string address = g_bus->first_line();
  if (address.empty()) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  g_keyring = new Child({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, false,
                        std::string("test-password"));
  for (int i = 0; i < 500; ++i) {
    if (name_has_owner("org.freedesktop.secrets")) return true;
    ::usleep(10000);
  }
  return false;
}

void stop_store() {
  delete g_keyring;
  delete g_bus;
  delete g_tmp;
}

std::string default_collection() {
  return call_secret_service("ReadAlias", g_variant_new("(s)", "default"), "(o)");
}

std::string text_of(const nb::CommandResult& r) {
  if (!r) return "error: " + r.error();
  return r->is_null() ? "null" : r->get<std::string>();
}

TEST(SecretStore, WriteReadReplaceRemove) {
  const std::string value = std::string("tok\0en \xe2\x9c\x93", 10);
  ASSERT_EQ(text_of(secret_write("nembrook.access_token", value)), "null");
  EXPECT_EQ(text_of(secret_read("nembrook.access_token")), value);

  ASSERT_EQ(text_of(secret_write("nembrook.access_token", "second")), "null");
  EXPECT_EQ(text_of(secret_read("nembrook.access_token")), "second");

  ASSERT_EQ(text_of(secret_write("nembrook.refresh_token", "other")), "null");
  EXPECT_EQ(text_of(secret_read("nembrook.refresh_token")), "other");

  ASSERT_EQ(text_of(secret_remove("nembrook.access_token")), "null");
  EXPECT_EQ(text_of(secret_read("nembrook.access_token")), "null");
  EXPECT_EQ(text_of(secret_read("nembrook.refresh_token")), "other");
  // Removing what is not there is not an error.
  EXPECT_EQ(text_of(secret_remove("nembrook.access_token")), "null");
}

// The commands run on the worker pool, not on the thread that first used the store.
TEST(SecretStore, WorksFromAnotherThread) {
  std::string read;
  std::thread([&] {
    secret_write("nembrook.e2ee.otk.v1", "[1,2,3]");
    read = text_of(secret_read("nembrook.e2ee.otk.v1"));
  }).join();
  EXPECT_EQ(read, "[1,2,3]");
}

TEST(SecretStore, AbsentIsNull) {
  EXPECT_EQ(text_of(secret_read("nembrook.e2ee.identity.v1")), "null");
  EXPECT_EQ(text_of(secret_read("")), "null");
}

TEST(SecretStore, MissingDefaultCollectionIsAnError) {
  std::string collection = default_collection();
  ASSERT_TRUE(collection.starts_with("/org/freedesktop/secrets/collection/")) << collection;
  ASSERT_EQ(call_secret_service("SetAlias", g_variant_new("(so)", "default", "/"), "()"), "");
  auto read = secret_read("nembrook.refresh_token");
  auto write = secret_write("nembrook.refresh_token", "x");
  ASSERT_EQ(call_secret_service("SetAlias", g_variant_new("(so)", "default", collection.c_str()), "()"), "");
  EXPECT_EQ(text_of(read), "error: Secret store error: no default collection");
  EXPECT_EQ(text_of(write), "error: Secret store error: no default collection");
  EXPECT_EQ(text_of(secret_read("nembrook.refresh_token")), "other");
}

// Runs last: the collection stays locked afterwards.
TEST(SecretStore, LockedCollectionIsAnErrorNotAbsent) {
  ASSERT_EQ(text_of(secret_write("nembrook.crypto.identity.secret", "key material")), "null");
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE,
                                                                  nullptr, &err);
  ASSERT_NE(collection, nullptr);
  GList objects = {collection, nullptr, nullptr};
  ASSERT_EQ(secret_service_lock_sync(service, &objects, nullptr, nullptr, &err), 1) << (err ? err->message : "");
  g_object_unref(collection);
  g_object_unref(service);

  EXPECT_EQ(text_of(secret_read("nembrook.crypto.identity.secret")),
            "error: Secret store error: the collection is locked");
  EXPECT_EQ(text_of(secret_read("never.written")), "error: Secret store error: the collection is locked");
  EXPECT_EQ(text_of(secret_write("nembrook.crypto.identity.secret", "new")),
            "error: Secret store error: the collection is locked");
  EXPECT_EQ(text_of(secret_remove("nembrook.crypto.identity.secret")),
            "error: Secret store error: the collection is locked");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_tmp = new nb::test::TempDir();
  if (!start_store()) {
    std::fprintf(stderr, "could not start a private bus with a keyring daemon\n");
    stop_store();
    return 1;
  }
  int rc = RUN_ALL_TESTS();
  stop_store();
  return rc;
}
