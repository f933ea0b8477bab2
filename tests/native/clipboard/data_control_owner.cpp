/*
 * Owns the Wayland clipboard through the wlr data-control protocol for tests. The constructor
 * binds a seat and the manager, creates a device and starts a loop thread. copy queues a Copy and
 * wakes that thread through an eventfd; the thread sets the selection and marks the Copy taken
 * once a sync callback returns. Types without content write "begun" and keep their pipe open until
 * destruction. Selection events record the offered types for wait_until_offered, and one mutex and
 * condition variable guard all state shared between the threads.
 */
#include "data_control_owner.h"

#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "data-control-unstable-v1-client.h"

namespace nbtest {

namespace {

// A round trip to the compositor, within `limit`.
bool round_trip(wl_display* display, std::chrono::milliseconds limit) {
  // Set by the sync callback below; the loop follows the prepare_read, read_events and dispatch
  // order that libwayland requires.
  bool done = false;
  static const wl_callback_listener kDone = {[](void* data, wl_callback* callback, uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
  }};
  wl_callback_add_listener(wl_display_sync(display), &kDone, &done);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done) {
    // A non-zero return means events are already queued; they are dispatched and the read is
    // prepared again.
    if (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
      continue;
    }
    (void)wl_display_flush(display);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{wl_display_get_fd(display), POLLIN, 0};
    // A prepared read must be cancelled on every exit path; a past deadline or poll timeout both
    // give false.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      wl_display_cancel_read(display);
      return false;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) return false;
  }
  return true;
}

// Shared because the loop thread's live list and the waiting copy call both hold it.
struct Copy {
  std::vector<DataControlOwner::Type> types;
  zwlr_data_control_source_v1* source = nullptr;
  bool taken = false;  // the compositor has answered after the set_selection
};
}  // namespace

struct DataControlOwner::Impl {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  // Offers announced by data_offer events, with their MIME types, kept until the next selection
  // event.
  std::vector<std::pair<zwlr_data_control_offer_v1*, std::vector<std::string>>> offers;
  std::vector<std::string> selection;  // the types the clipboard offers now
  // Stays -1 when the constructor stops early.
  int wake = -1;
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Copy>> queued;
  std::vector<std::shared_ptr<Copy>> live;
  std::vector<int> stalled;  // pipes begun and never finished, closed at the end
  std::vector<std::string> sent;
  std::vector<std::thread> writers;
  // Set only by the loop thread when the connection fails; ok and copy read it.
  std::atomic<bool> broken{false};
  bool stop = false;
  std::thread loop;

  // Runs on the loop thread for each send request: the first type whose name matches gets the
  // pipe. A type without content is recorded as "" in sent.
  void serve(Copy& copy, const char* mime_type, int fd) {
    for (auto& t : copy.types) {
      if (t.name != mime_type) continue;
      {
        std::lock_guard lock(m);
        sent.push_back(t.content.value_or(""));
      }
      if (!t.content) {
        (void)!::write(fd, "begun", 5);
        std::lock_guard lock(m);
        stalled.push_back(fd);
        return;
      }
      // A separate writer thread means a slow reader cannot stall the event loop; it retries on
      // EINTR, stops on error or a zero write, then closes.
      writers.emplace_back([fd, content = *t.content] {
        std::string_view rest = content;
        while (!rest.empty()) {
          const ssize_t n = ::write(fd, rest.data(), rest.size());
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
      });
      return;
    }
    ::close(fd);
  }

  // Runs on the loop thread. The Impl and Copy pair outlives this call in contexts because the
  // source listener and the sync callback use it later.
  void take(const std::shared_ptr<Copy>& copy) {
    copy->source = zwlr_data_control_manager_v1_create_data_source(manager);
    static const zwlr_data_control_source_v1_listener kSource = {
        [](void* data, zwlr_data_control_source_v1*, const char* mime_type, int32_t fd) {
          auto* self = static_cast<std::pair<Impl*, Copy*>*>(data);
          self->first->serve(*self->second, mime_type, fd);
        },
        [](void* data, zwlr_data_control_source_v1* source) {
          auto* self = static_cast<std::pair<Impl*, Copy*>*>(data);
          zwlr_data_control_source_v1_destroy(source);
          self->second->source = nullptr;
        }};
    auto* ctx = new std::pair<Impl*, Copy*>(this, copy.get());
    contexts.emplace_back(ctx);
    zwlr_data_control_source_v1_add_listener(copy->source, &kSource, ctx);
    for (auto& t : copy->types) zwlr_data_control_source_v1_offer(copy->source, t.name.c_str());
    zwlr_data_control_device_v1_set_selection(device, copy->source);
    static const wl_callback_listener kDone = {[](void* data, wl_callback* callback, uint32_t) {
      auto* self = static_cast<std::pair<Impl*, Copy*>*>(data);
      wl_callback_destroy(callback);
      std::lock_guard lock(self->first->m);
      self->second->taken = true;
      self->first->cv.notify_all();
    }};
    // Once this sync returns, the compositor has processed set_selection, so the Copy counts as
    // taken.
    wl_callback_add_listener(wl_display_sync(display), &kDone, ctx);
    // Keeps the Copy alive for the raw pointer held in ctx.
    live.push_back(copy);
  }
  std::vector<std::unique_ptr<std::pair<Impl*, Copy*>>> contexts;

  void run() {
    while (!broken) {
      while (wl_display_prepare_read(display) != 0)
        if (wl_display_dispatch_pending(display) < 0) broken = true;
      if (broken) break;
      (void)wl_display_flush(display);
      pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake, POLLIN, 0}};
      // The poll waits with no timeout; only compositor traffic or the eventfd wakes it.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) broken = true;
      if (fds[0].revents & POLLIN) {
        if (wl_display_read_events(display) < 0) broken = true;
      } else {
        // Nothing to read, so the prepared read must be cancelled before the next prepare.
        wl_display_cancel_read(display);
        if (fds[0].revents & (POLLERR | POLLHUP)) broken = true;
      }
      if (wl_display_dispatch_pending(display) < 0) broken = true;
      if (fds[1].revents & POLLIN) {
        eventfd_t ignored;
        (void)eventfd_read(wake, &ignored);
        std::deque<std::shared_ptr<Copy>> now;
        {
          std::lock_guard lock(m);
          // A stop request ends the loop here, before any queued Copy is taken.
          if (stop) break;
          now.swap(queued);
        }
        for (auto& copy : now) take(copy);
      }
    }
    std::lock_guard lock(m);
    // Wakes waiters so they check their conditions again once the loop has ended.
    cv.notify_all();
  }
};

// Any early return leaves no loop thread, so ok reports false.
DataControlOwner::DataControlOwner() : impl_(std::make_unique<Impl>()) {
  // Readers that go away early must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  auto& d = *impl_;
  // nullptr connects to the compositor named by the environment, as libwayland defines.
  d.display = wl_display_connect(nullptr);
  if (!d.display) return;
  d.registry = wl_display_get_registry(d.display);
  static const wl_registry_listener kRegistry = {
      [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto& d = *static_cast<Impl*>(data);
        // Only the first seat and the first manager are bound, both at version 1.
        if (!d.seat && std::strcmp(interface, wl_seat_interface.name) == 0)
          d.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        if (!d.manager && std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
          d.manager = static_cast<zwlr_data_control_manager_v1*>(
              wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry_add_listener(d.registry, &kRegistry, &d);
  // The round trip gives the compositor up to 10 s to announce its globals.
  if (!round_trip(d.display, std::chrono::seconds(10)) || !d.seat || !d.manager) return;
  d.device = zwlr_data_control_manager_v1_get_data_device(d.manager, d.seat);
  static const zwlr_data_control_offer_v1_listener kOffer = {
      [](void* data, zwlr_data_control_offer_v1* offer, const char* mime_type) {
        auto& d = *static_cast<Impl*>(data);
        for (auto& [proxy, types] : d.offers)
          if (proxy == offer) types.emplace_back(mime_type);
      }};
  static const zwlr_data_control_device_v1_listener kDevice = {
      [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
        auto& d = *static_cast<Impl*>(data);
        d.offers.emplace_back(id, std::vector<std::string>{});
        zwlr_data_control_offer_v1_add_listener(id, &kOffer, &d);
      },
      [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
        auto& d = *static_cast<Impl*>(data);
        std::vector<std::string> types;
        for (auto& [proxy, offered] : d.offers) {
          if (proxy == id) types = offered;
          zwlr_data_control_offer_v1_destroy(proxy);
        }
        d.offers.clear();
        std::lock_guard lock(d.m);
        d.selection = std::move(types);
        d.cv.notify_all();
      },
      [](void*, zwlr_data_control_device_v1*) {},
      [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}};
  zwlr_data_control_device_v1_add_listener(d.device, &kDevice, &d);
  d.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The loop thread starts last, after all listeners are set.
  d.loop = std::thread([&d] { d.run(); });
}

DataControlOwner::~DataControlOwner() {
  auto& d = *impl_;
  if (d.loop.joinable()) {
    {
      std::lock_guard lock(d.m);
      // The flag is set under the lock because the loop reads it under the same lock after the
      // wake-up.
      d.stop = true;
    }
    (void)eventfd_write(d.wake, 1);
    d.loop.join();
  }
  // Closing the stalled pipes gives their readers end of file; writer threads close their own
  // pipes.
  for (int fd : d.stalled) ::close(fd);
  for (auto& w : d.writers) w.join();
  if (d.wake >= 0) ::close(d.wake);
  // The display goes last, after every thread that could use it has ended.
  if (d.display) wl_display_disconnect(d.display);
}

bool DataControlOwner::ok() const { return impl_->loop.joinable() && !impl_->broken; }

bool DataControlOwner::copy(const std::vector<Type>& types) {
  auto& d = *impl_;
  if (!ok()) return false;
  auto copy = std::make_shared<Copy>();
  copy->types = types;
  std::unique_lock lock(d.m);
  d.queued.push_back(copy);
  (void)eventfd_write(d.wake, 1);
  // Waits up to 10 s; a broken connection also wakes the wait, but only a taken Copy gives true.
  return d.cv.wait_for(lock, std::chrono::seconds(10), [&] { return copy->taken || d.broken; }) && copy->taken;
}

}  // namespace nbtest

namespace nbtest {

std::vector<std::string> DataControlOwner::sent() const {
  std::lock_guard lock(impl_->m);
  // Returns a copy so callers read it without the lock.
  return impl_->sent;
}

bool DataControlOwner::wait_until_offered(const std::string& type, std::chrono::milliseconds limit) {
  auto& d = *impl_;
  std::unique_lock lock(d.m);
  // Returns true at once if the current selection already lists the type; otherwise waits for
  // selection events up to the limit.
  return d.cv.wait_for(lock, limit,
                       [&] { return std::find(d.selection.begin(), d.selection.end(), type) != d.selection.end(); });
}

}  // namespace nbtest
