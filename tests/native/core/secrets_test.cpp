// The secret store commands against a real keyring daemon on a private
// session bus with a throw-away home; the daemon is started before the first
// store call, and the desktop's prompts go to a stand-in prompter that answers
// as the test tells it (otherwise a keyring prompt would wait under Xvfb).
// Built twice: with an unlocked login keyring, and with NB_FIRST_START, a
// desktop whose keyring was never made.
#include <dlfcn.h>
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

// The stand-in prompter of the keyring library's own test support, loaded at
// run time so no development package is needed.
struct MockPrompter {
  const char* (*start)() = nullptr;
  void (*stop)() = nullptr;
  void (*expect_password_ok)(const char*, const char*, ...) = nullptr;
  void (*expect_password_cancel)() = nullptr;
  int (*is_expecting)() = nullptr;

  bool load() {
    void* lib = ::dlopen("libgcr-base-3.so.1", RTLD_NOW);
    if (!lib) return false;
    start = reinterpret_cast<decltype(start)>(::dlsym(lib, "gcr_mock_prompter_start"));
    stop = reinterpret_cast<decltype(stop)>(::dlsym(lib, "gcr_mock_prompter_stop"));
    expect_password_ok =
        reinterpret_cast<decltype(expect_password_ok)>(::dlsym(lib, "gcr_mock_prompter_expect_password_ok"));
    expect_password_cancel =
        reinterpret_cast<decltype(expect_password_cancel)>(::dlsym(lib, "gcr_mock_prompter_expect_password_cancel"));
    is_expecting = reinterpret_cast<decltype(is_expecting)>(::dlsym(lib, "gcr_mock_prompter_is_expecting"));
    return start && stop && expect_password_ok && expect_password_cancel && is_expecting;
  }
};
MockPrompter g_prompter;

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
                                            "org.freedesktop.Secret.Service", method, args, G_VARIANT_TYPE(reply_type),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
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

  // A bus that starts no services: only the keyring started below serves the secrets name.
  g_bus = new Child({"dbus-daemon", "--config-file=" NB_SESSION_BUS_CONF, "--nofork", "--print-address=1"}, true);
  std::string address = g_bus->first_line();
  if (address.empty()) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  if (!g_prompter.load()) return false;
  const char* prompter = g_prompter.start();
  if (!prompter) return false;
  ::setenv("GNOME_KEYRING_TEST_PROMPTER", prompter, 1);
#ifdef NB_FIRST_START
  g_keyring = new Child({"gnome-keyring-daemon", "--foreground", "--components=secrets"});
#else
  g_keyring = new Child({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, false,
                        std::string("test-password"));
#endif
  for (int i = 0; i < 500; ++i) {
    if (name_has_owner("org.freedesktop.secrets")) return true;
    ::usleep(10000);
  }
  return false;
}

void stop_store() {
  if (g_prompter.stop) g_prompter.stop();
  delete g_keyring;
  delete g_bus;
  delete g_tmp;
}

std::string default_collection() { return call_secret_service("ReadAlias", g_variant_new("(s)", "default"), "(o)"); }

std::string text_of(const nb::CommandResult& r) {
  if (!r) return "error: " + r.error();
  return r->is_null() ? "null" : r->get<std::string>();
}

constexpr const char* kNoKeyring =
    "error: Secret store error: no keyring is available to keep your sign-in. Create a default keyring in your "
    "desktop's passwords and keys settings (or accept its prompt to create one), then try again.";

#ifdef NB_FIRST_START
// A desktop whose keyring was never made: nothing is stored, so reads are
// absent rather than errors at start; the first write asks the desktop for a
// default keyring (its prompt) and goes there.
TEST(FirstStart, ReadsAreAbsentAndNothingIsCreatedUntilAWrite) {
  EXPECT_EQ(default_collection(), "/");
  EXPECT_EQ(text_of(secret_read("nembrook.access_token")), "null");
  EXPECT_EQ(text_of(secret_remove("nembrook.access_token")), "null");
  EXPECT_EQ(default_collection(), "/");
  EXPECT_FALSE(g_prompter.is_expecting());
}

TEST(FirstStart, RefusedPromptIsAPlainErrorAndChangesNothing) {
  g_prompter.expect_password_cancel();
  EXPECT_EQ(text_of(secret_write("nembrook.access_token", "tok")), kNoKeyring);
  EXPECT_FALSE(g_prompter.is_expecting());
  EXPECT_EQ(default_collection(), "/");
  EXPECT_EQ(text_of(secret_read("nembrook.access_token")), "null");
}

TEST(FirstStart, FirstWriteCreatesTheDefaultKeyringOnce) {
  g_prompter.expect_password_ok("new keyring password", nullptr);
  ASSERT_EQ(text_of(secret_write("nembrook.access_token", "tok")), "null");
  EXPECT_FALSE(g_prompter.is_expecting());
  EXPECT_TRUE(default_collection().starts_with("/org/freedesktop/secrets/collection/")) << default_collection();
  EXPECT_EQ(text_of(secret_read("nembrook.access_token")), "tok");
  // The keyring now exists: later writes neither prompt nor replace other entries.
  ASSERT_EQ(text_of(secret_write("nembrook.refresh_token", "ref")), "null");
  EXPECT_EQ(text_of(secret_read("nembrook.access_token")), "tok");
  EXPECT_EQ(text_of(secret_read("nembrook.refresh_token")), "ref");
}
#else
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

// The default alias lost while the keyring itself is still there and open:
// stored keys are still found, never reported absent (so never replaced by
// new ones); only what is truly not stored reads as absent.
TEST(SecretStore, LostDefaultAliasKeepsStoredKeys) {
  std::string collection = default_collection();
  ASSERT_TRUE(collection.starts_with("/org/freedesktop/secrets/collection/")) << collection;
  ASSERT_EQ(text_of(secret_write("nembrook.refresh_token", "other")), "null");
  ASSERT_EQ(call_secret_service("SetAlias", g_variant_new("(so)", "default", "/"), "()"), "");
  auto read = secret_read("nembrook.refresh_token");
  auto absent = secret_read("never.written");
  ASSERT_EQ(call_secret_service("SetAlias", g_variant_new("(so)", "default", collection.c_str()), "()"), "");
  EXPECT_EQ(text_of(read), "other");
  EXPECT_EQ(text_of(absent), "null");
  EXPECT_EQ(text_of(secret_read("nembrook.refresh_token")), "other");
}

// Runs last: the collection stays locked afterwards.
TEST(SecretStore, LockedCollectionIsAnErrorNotAbsent) {
  ASSERT_EQ(text_of(secret_write("nembrook.crypto.identity.secret", "key material")), "null");
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &err);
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

#endif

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
