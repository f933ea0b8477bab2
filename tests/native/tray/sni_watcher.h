#pragma once
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A minimal StatusNotifierWatcher on the session bus, served from its own
// thread so that blocking calls made by the indicator cannot deadlock it.
// Items are recorded as "<sender><object path>", the way hosts list them.
class SniWatcher {
 public:
  // `host`: whether it says a tray host shows its items.
  explicit SniWatcher(bool host = true);
  ~SniWatcher();
  // False when another process already serves the watcher name.
  bool owns_name() const { return owned_; }
  // A host registering or going, with the watcher's signal for it.
  void set_host(bool host);

 private:
  void run();
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self);
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
                          gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::atomic<bool> host_;
  std::vector<std::string> items_;  // guarded by mutex_
};
