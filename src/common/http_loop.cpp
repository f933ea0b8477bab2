/*
 * Runs every started transfer on one detached thread over a single libcurl multi handle. start()
 * and cancel() only queue work under the mutex and wake the poll. The thread drains both queues,
 * drives curl_multi_perform, and hands each ended transfer to finish(), which drops its key, calls
 * its Done and cleans up the handle. live_ is touched by the loop thread alone.
 */
#include "http_loop.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace nb::http {
namespace {

struct Transfer {
  CURL* easy = nullptr;
  Done done;
  std::string key;
};

class Loop {
 public:
  Loop() {
    global_init();
    multi_ = curl_multi_init();
    std::thread([this] { run(); }).detach();
  }

  void add(Transfer t) {
    {
      std::lock_guard lock(mutex_);
      // Keys are a set: two transfers under one key share one entry, which the first of them to
      // end removes.
      if (!t.key.empty()) keys_.insert(t.key);
      incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

  bool cancel(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      // True means the key was still registered; a transfer that completes in the same pass keeps
      // its own result, and the queued key then matches nothing.
      if (!keys_.contains(key)) return false;
      cancels_.push_back(key);
    }
    curl_multi_wakeup(multi_);
    return true;
  }

 private:
  void finish(Transfer t, CURLcode result) {
    // Before the answer goes out: once settled, the key names nothing.
    if (!t.key.empty()) {
      std::lock_guard lock(mutex_);
      keys_.erase(t.key);
    }
    try {
      // Exceptions from the callback are swallowed so a throwing callback cannot end the loop
      // thread.
      if (t.done) t.done(t.easy, result);
    } catch (...) {}
    curl_easy_cleanup(t.easy);
  }

  void run() {
    for (;;) {
      std::vector<Transfer> incoming;
      std::vector<std::string> cancels;
      {
        std::lock_guard lock(mutex_);
        incoming.swap(incoming_);
        cancels.swap(cancels_);
      }
      for (auto& t : incoming) {
        CURL* easy = t.easy;
        // A handle the multi set refuses ends at once with CURLE_FAILED_INIT, so its Done still
        // runs.
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
          finish(std::move(t), CURLE_FAILED_INIT);
          continue;
        }
        live_.emplace(easy, std::move(t));
      }
      // Only the first live transfer under a key is ended, because of the break below.
      for (const auto& key : cancels) {
        for (auto it = live_.begin(); it != live_.end(); ++it) {
          if (it->second.key != key) continue;
          // The handle leaves the multi set before finish() cleans it up, as libcurl requires for
          // a handle still added.
          curl_multi_remove_handle(multi_, it->first);
          Transfer t = std::move(it->second);
          live_.erase(it);
          finish(std::move(t), CURLE_ABORTED_BY_CALLBACK);
          break;
        }
      }

      int still = 0;
      curl_multi_perform(multi_, &still);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode result = msg->data.result;
        curl_multi_remove_handle(multi_, easy);
        auto it = live_.find(easy);
        // A completed handle missing from live_ is passed over.
        if (it == live_.end()) continue;
        Transfer t = std::move(it->second);
        live_.erase(it);
        finish(std::move(t), result);
      }
      // Wakes early for new work, a cancel, socket activity or a curl timer. While a transfer
      // runs, also once a second for the upload stall watch; with none, a program at rest sleeps.
      curl_multi_poll(multi_, nullptr, 0, live_.empty() ? 60'000 : 1000, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<Transfer> incoming_;
  std::vector<std::string> cancels_;
  std::set<std::string> keys_;
  std::map<CURL*, Transfer> live_;  // loop thread only
};

Loop& loop() {
  // Lives for the whole process: transfers may still be running at exit.
  static Loop* l = new Loop();
  return *l;
}

}  // namespace

void global_init() {
  // curl_global_init must not run on two threads at once; call_once runs it for the first caller
  // and makes the rest wait.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* new_easy(char* errbuf) {
  global_init();
  CURL* easy = curl_easy_init();
  if (!easy) return nullptr;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  // NOSIGNAL stops libcurl from using signals for timeouts, which a program with several threads
  // must avoid.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Web addresses only: file:, ftp: and the rest are refused.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  return easy;
}

void trust_only(CURL* easy, std::string_view pem) {
  // CURL_BLOB_NOCOPY makes libcurl point at pem's bytes instead of copying them, hence the
  // lifetime rule on the caller.
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
  // Clearing CAINFO and CAPATH drops the default bundle and folder, so only the blob's roots are
  // trusted.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

void start(CURL* easy, Done done, std::string cancel_key) {
  loop().add(Transfer{easy, std::move(done), std::move(cancel_key)});
}

// An empty key never matches, so it gives false without touching the loop.
bool cancel(const std::string& key) { return !key.empty() && loop().cancel(key); }

}  // namespace nb::http
