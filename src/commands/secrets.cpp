#include "secrets.h"

#include <libsecret/secret.h>
#include <mutex>

#include "common/fs_util.h"

namespace nb::commands {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.nembrook.desktop.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

// One store operation at a time; they are short and rarely overlap.
std::mutex g_mutex;

std::string take_error(GError* err) {
  std::string msg = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return "Secret store error: " + msg;
}

struct ServiceRef {
  SecretService* service = nullptr;
  ~ServiceRef() {
    if (service) g_object_unref(service);
  }
};

std::expected<void, std::string> connect(ServiceRef& ref) {
  GError* err = nullptr;
  ref.service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (!ref.service) return std::unexpected(take_error(err));
  return {};
}

// Asks the service itself rather than libsecret's cached proxies: lookups in a
// locked or missing collection come back empty without an error, which must
// never be mistaken for "absent".
std::expected<void, std::string> check_default_collection(SecretService* service) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GDBusConnection* conn = g_dbus_proxy_get_connection(proxy);
  const char* bus_name = g_dbus_proxy_get_name(proxy);
  GError* err = nullptr;
  GVariant* alias = g_dbus_connection_call_sync(
      conn, bus_name, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
      g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  if (!alias) return std::unexpected(take_error(err));
  const char* path = nullptr;
  g_variant_get(alias, "(&o)", &path);
  std::string collection = path;
  g_variant_unref(alias);
  if (collection == "/") return std::unexpected(std::string("Secret store error: no default collection"));

  GVariant* locked = g_dbus_connection_call_sync(
      conn, bus_name, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  if (!locked) return std::unexpected(take_error(err));
  GVariant* inner = nullptr;
  g_variant_get(locked, "(v)", &inner);
  bool is_locked = g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) ? g_variant_get_boolean(inner) : true;
  g_variant_unref(inner);
  g_variant_unref(locked);
  if (is_locked) return std::unexpected(std::string("Secret store error: the collection is locked"));
  return {};
}

// The stored text as it was written; NUL characters are valid in the
// front end's strings, so they are kept rather than treated as bad UTF-8.
std::string as_text(const gchar* bytes, gsize len) {
  std::string text(bytes, len);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nul = text.find('\0', start);
    std::size_t end = nul == std::string::npos ? text.size() : nul;
    if (!g_utf8_validate(text.data() + start, static_cast<gssize>(end - start), nullptr)) return lossy_utf8(text);
    start = end + 1;
  }
  return text;
}

}  // namespace

CommandResult secret_read(const std::string& name) {
  std::lock_guard lock(g_mutex);
  ServiceRef ref;
  if (auto r = connect(ref); !r) return std::unexpected(r.error());
  if (auto r = check_default_collection(ref.service); !r) return std::unexpected(r.error());

  GError* err = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err, "key", name.c_str(), nullptr);
  if (err) {
    if (value) secret_value_unref(value);
    return std::unexpected(take_error(err));
  }
  if (!value) {
    // The collection may have been locked since the check; "absent" must be certain.
    if (auto r = check_default_collection(ref.service); !r) return std::unexpected(r.error());
    return OrderedJson(nullptr);
  }
  gsize len = 0;
  const gchar* bytes = secret_value_get(value, &len);
  std::string text = as_text(bytes, len);
  secret_value_unref(value);
  return OrderedJson(text);
}

CommandResult secret_write(const std::string& name, const std::string& value) {
  std::lock_guard lock(g_mutex);
  ServiceRef ref;
  if (auto r = connect(ref); !r) return std::unexpected(r.error());
  // A store into a locked collection would pop up an unlock prompt and block.
  if (auto r = check_default_collection(ref.service); !r) return std::unexpected(r.error());

  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  std::string label = "Nembrook: " + name;
  GError* err = nullptr;
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                                  nullptr, &err, "key", name.c_str(), nullptr);
  secret_value_unref(secret);
  if (!ok) return std::unexpected(take_error(err));
  return ok_null();
}

CommandResult secret_remove(const std::string& name) {
  std::lock_guard lock(g_mutex);
  ServiceRef ref;
  if (auto r = connect(ref); !r) return std::unexpected(r.error());
  if (auto r = check_default_collection(ref.service); !r) return std::unexpected(r.error());

  GError* err = nullptr;
  secret_password_clear_sync(schema(), nullptr, &err, "key", name.c_str(), nullptr);
  // Nothing to remove is fine: the entry is gone either way.
  if (err) return std::unexpected(take_error(err));
  return ok_null();
}

}  // namespace nb::commands
