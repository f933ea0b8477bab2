#include "secrets.h"

#include <libsecret/secret.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

constexpr const char* kNoServiceText =
    "Secret store error: no keyring service is running to keep your sign-in. Install or start your desktop's "
    "keyring (its passwords and keys service), then sign in again.";

// Nobody answers for the secret service on the session bus, and none could be started.
bool no_service(const GError* err) {
  if (!err || err->domain != G_DBUS_ERROR) return false;
  switch (err->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
    default: return false;
  }
}

std::string take_error(GError* err) {
  if (no_service(err)) {
    g_error_free(err);
    return kNoServiceText;
  }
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

constexpr const char* kLockedText = "Secret store error: the collection is locked";
constexpr const char* kNoKeyringText =
    "Secret store error: no keyring is available to keep your sign-in. Create a default keyring in your "
    "desktop's passwords and keys settings (or accept its prompt to create one), then try again.";
// The desktop's prompt to create a keyring waits for the user; not for ever.
constexpr std::chrono::seconds kPromptLimit{180};

enum class Store { Ready, NoDefault };

std::expected<GVariant*, std::string> call(SecretService* service, const char* path, const char* iface,
                                           const char* method, GVariant* args, const char* reply_type) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GError* err = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path, iface, method,
                                  args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  if (!r) return std::unexpected(take_error(err));
  return r;
}

std::expected<GVariant*, std::string> property(SecretService* service, const char* path, const char* iface,
                                               const char* name) {
  auto r = call(service, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name), "(v)");
  if (!r) return r;
  GVariant* inner = nullptr;
  g_variant_get(*r, "(v)", &inner);
  g_variant_unref(*r);
  return inner;
}

std::expected<bool, std::string> is_locked(SecretService* service, const std::string& collection) {
  auto v = property(service, collection.c_str(), "org.freedesktop.Secret.Collection", "Locked");
  if (!v) return std::unexpected(v.error());
  bool locked = g_variant_is_of_type(*v, G_VARIANT_TYPE_BOOLEAN) ? g_variant_get_boolean(*v) : true;
  g_variant_unref(*v);
  return locked;
}

// Asks the service itself rather than libsecret's cached proxies: lookups in a
// locked or missing collection come back empty without an error, which must
// never be mistaken for "absent".
std::expected<Store, std::string> default_collection(SecretService* service) {
  auto alias = call(service, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                    g_variant_new("(s)", "default"), "(o)");
  if (!alias) return std::unexpected(alias.error());
  const char* path = nullptr;
  g_variant_get(*alias, "(&o)", &path);
  std::string collection = path;
  g_variant_unref(*alias);
  if (collection == "/") return Store::NoDefault;
  auto locked = is_locked(service, collection);
  if (!locked) return std::unexpected(locked.error());
  if (*locked) return std::unexpected(std::string(kLockedText));
  return Store::Ready;
}

// Without a default collection, a search covers every collection there is;
// its answer can be trusted only when none of them is locked. No collection
// at all means nothing is stored.
std::expected<void, std::string> all_collections_open(SecretService* service) {
  auto list = property(service, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Collections");
  if (!list) return std::unexpected(list.error());
  std::vector<std::string> paths;
  if (g_variant_is_of_type(*list, G_VARIANT_TYPE("ao"))) {
    GVariantIter it;
    const char* path = nullptr;
    g_variant_iter_init(&it, *list);
    while (g_variant_iter_next(&it, "&o", &path)) paths.emplace_back(path);
  }
  g_variant_unref(*list);
  for (const auto& path : paths) {
    auto locked = is_locked(service, path);
    if (!locked) return std::unexpected(locked.error());
    if (*locked) return std::unexpected(std::string(kLockedText));
  }
  return {};
}

// Whether "nothing found" can be trusted: the default collection is open, or,
// with none (a first start), no collection a search covers is locked.
std::expected<void, std::string> search_is_certain(SecretService* service) {
  auto state = default_collection(service);
  if (!state) return std::unexpected(state.error());
  if (*state == Store::NoDefault) return all_collections_open(service);
  return {};
}

// Cancels a call that is still running when the limit is reached.
class TimeLimit {
 public:
  explicit TimeLimit(std::chrono::seconds limit) : cancellable_(g_cancellable_new()) {
    watcher_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~TimeLimit() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watcher_;
};

// A desktop whose keyring was never made: ask the service for a default
// collection; the desktop shows its own prompt. Nothing existing is touched.
std::expected<void, std::string> create_default_collection(SecretService* service) {
  TimeLimit limit(kPromptLimit);
  GError* err = nullptr;
  SecretCollection* created = secret_collection_create_sync(service, "Default keyring", "default",
                                                            SECRET_COLLECTION_CREATE_NONE, limit.get(), &err);
  if (err) g_error_free(err);
  if (!created) return std::unexpected(std::string(kNoKeyringText));
  g_object_unref(created);
  auto state = default_collection(service);
  if (!state) return std::unexpected(state.error());
  if (*state != Store::Ready) return std::unexpected(std::string(kNoKeyringText));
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
  if (auto r = search_is_certain(ref.service); !r) return std::unexpected(r.error());

  GError* err = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err, "key", name.c_str(), nullptr);
  if (err) {
    if (value) secret_value_unref(value);
    return std::unexpected(take_error(err));
  }
  if (!value) {
    // A collection may have been locked since the check; "absent" must be certain.
    if (auto r = search_is_certain(ref.service); !r) return std::unexpected(r.error());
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
  auto state = default_collection(ref.service);
  if (!state) return std::unexpected(state.error());
  if (*state == Store::NoDefault)
    if (auto r = create_default_collection(ref.service); !r) return std::unexpected(r.error());

  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  std::string label = "Nembrook: " + name;
  GError* err = nullptr;
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr,
                                                  &err, "key", name.c_str(), nullptr);
  secret_value_unref(secret);
  if (!ok) return std::unexpected(take_error(err));
  return ok_null();
}

CommandResult secret_remove(const std::string& name) {
  std::lock_guard lock(g_mutex);
  ServiceRef ref;
  if (auto r = connect(ref); !r) return std::unexpected(r.error());
  if (auto r = search_is_certain(ref.service); !r) return std::unexpected(r.error());

  GError* err = nullptr;
  secret_password_clear_sync(schema(), nullptr, &err, "key", name.c_str(), nullptr);
  // Nothing to remove is fine: the entry is gone either way.
  if (err) return std::unexpected(take_error(err));
  return ok_null();
}

}  // namespace nb::commands
