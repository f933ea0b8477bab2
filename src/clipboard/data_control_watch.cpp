#include "data_control_watch.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "data-control-unstable-v1-client.h"
#include "text_types.h"
#include "watch_record.h"

namespace nb::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

// An offer may list this many types at most; the rest are not kept.
constexpr std::size_t kMaxTypes = 512;
// Offers announced and not yet named by a selection; more is no compositor we can follow.
constexpr std::size_t kMaxPendingOffers = 64;
constexpr auto kAnswerLimit = std::chrono::seconds(5);
// How long an owner has to send its password managers' hint.
constexpr auto kHintLimit = std::chrono::seconds(2);
// A monitor that takes no record for this long is stuck; the watch ends rather than wait.
constexpr int kHandOnLimitS = 30;

void say(std::string_view text) {
  std::string line(text);
  line += '\n';
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

int left_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

struct Offer {
  zwlr_data_control_offer_v1* proxy = nullptr;
  std::vector<std::string> types;
  std::size_t bytes = 0;
};

struct Watch {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  std::vector<std::unique_ptr<Offer>> offers;
  int out_fd = STDOUT_FILENO;
  std::string failure;  // why the watch ends
  bool gone = false;    // the monitor has gone: the watch ends quietly
  bool ended() const { return gone || !failure.empty(); }

  void fail(std::string why) {
    if (!ended()) failure = std::move(why);
  }
  void connection_failed() {
    const int err = wl_display_get_error(display);
    if (err == EPROTO) {
      const wl_interface* interface = nullptr;
      uint32_t id = 0;
      const uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
      fail("the compositor reported protocol error " + std::to_string(code) + " on " +
           (interface ? interface->name : "an unknown object"));
    } else if (err == EPIPE || err == ECONNRESET || err == 0) {
      fail("the compositor closed the connection");
    } else {
      fail(std::string("the Wayland connection failed: ") + std::strerror(err));
    }
  }
};

// Sends what is queued for the compositor, waiting for room until `deadline`.
bool flush(Watch& w, Clock::time_point deadline) {
  for (;;) {
    if (wl_display_flush(w.display) >= 0) return true;
    if (errno != EAGAIN) {
      w.connection_failed();
      return false;
    }
    pollfd p{wl_display_get_fd(w.display), POLLOUT, 0};
    const int rc = ::poll(&p, 1, left_ms(deadline));
    if (rc == 0) {
      w.fail("the compositor took no requests for " + std::to_string(kAnswerLimit.count()) + " s");
      return false;
    }
    if (rc < 0 && errno != EINTR) {
      w.fail(std::string("cannot wait for the compositor: ") + std::strerror(errno));
      return false;
    }
  }
}

// Dispatches the compositor's events until `done` holds (true), the watch
// ends or `deadline` passes (false). The monitor closing its end ends it too.
bool pump(Watch& w, const std::function<bool()>& done, std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (w.ended()) return false;
    if (done && done()) return true;
    if (deadline && Clock::now() >= *deadline) return false;
    if (wl_display_prepare_read(w.display) != 0) {
      if (wl_display_dispatch_pending(w.display) < 0) w.connection_failed();
      continue;
    }
    bool want_out = false;
    if (wl_display_flush(w.display) < 0) {
      if (errno != EAGAIN) {
        wl_display_cancel_read(w.display);
        w.connection_failed();
        continue;
      }
      want_out = true;
    }
    pollfd fds[2] = {{wl_display_get_fd(w.display), static_cast<short>(POLLIN | (want_out ? POLLOUT : 0)), 0},
                     {w.out_fd, POLLIN, 0}};
    const int rc = ::poll(fds, 2, deadline ? left_ms(*deadline) : -1);
    if (rc < 0) {
      wl_display_cancel_read(w.display);
      if (errno != EINTR) w.fail(std::string("cannot wait for the compositor: ") + std::strerror(errno));
      continue;
    }
    // The monitor never writes: anything here is its end closing.
    if (fds[1].revents != 0) {
      wl_display_cancel_read(w.display);
      w.gone = true;
      continue;
    }
    if (fds[0].revents & POLLIN) {
      if (wl_display_read_events(w.display) < 0) {
        w.connection_failed();
        continue;
      }
    } else {
      wl_display_cancel_read(w.display);
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        w.fail("the compositor closed the connection");
        continue;
      }
    }
    if (wl_display_dispatch_pending(w.display) < 0) w.connection_failed();
  }
}

// Asks the owner to send `type` into a new pipe; its read end, or -1.
int receive(Watch& w, Offer& offer, const std::string& type, Clock::time_point deadline) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    w.fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    return -1;
  }
  zwlr_data_control_offer_v1_receive(offer.proxy, type.c_str(), p[1]);
  const bool sent = flush(w, deadline);
  ::close(p[1]);
  if (!sent) {
    ::close(p[0]);
    return -1;
  }
  return p[0];
}

// The content of `type`, at most `max` bytes of it; nothing when the owner
// does not finish sending it before `deadline`.
std::optional<std::string> read_type(Watch& w, Offer& offer, const std::string& type, std::size_t max,
                                     Clock::time_point deadline) {
  const int fd = receive(w, offer, type, deadline);
  if (fd < 0) return std::nullopt;
  std::string out;
  std::optional<std::string> result;
  char buf[1024];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, left_ms(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) result = std::move(out);
    if (n <= 0) break;
    out.append(buf, std::min(static_cast<std::size_t>(n), max - std::min(max, out.size())));
  }
  ::close(fd);
  return result;
}

// A change whose offer has text: its content goes to the monitor on a pipe,
// described by this same offer's types.
void hand_change_on(Watch& w, Offer& offer) {
  const auto type = watched_text_type(offer.types);
  if (!type) return;
  const auto deadline = Clock::now() + kAnswerLimit;
  OfferFacts facts{offer.types, std::nullopt};
  if (std::find(offer.types.begin(), offer.types.end(), kPasswordHintType) != offer.types.end()) {
    // An owner that does not answer for its hint is taken at its word.
    facts.hint = read_type(w, offer, kPasswordHintType, kMaxHint, Clock::now() + kHintLimit).value_or("secret");
    if (w.ended()) return;
  }
  // A secret is not asked for at all: the monitor learns of the change from its hint alone.
  const int fd = facts.hint && is_secret_hint(*facts.hint) ? ::open("/dev/null", O_RDONLY | O_CLOEXEC)
                                                           : receive(w, offer, *type, deadline);
  if (fd < 0) return;
  if (!hand_on(w.out_fd, fd, describe_offer(facts))) {
    if (errno == EPIPE || errno == ECONNRESET) w.gone = true;
    else w.fail(std::string("cannot hand a change on: ") + std::strerror(errno));
  }
  ::close(fd);
}

void on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* mime_type) {
  auto* offer = static_cast<Offer*>(data);
  const std::size_t size = std::strlen(mime_type);
  if (offer->types.size() >= kMaxTypes || offer->bytes + size + 1 > kMaxOfferText) return;
  offer->bytes += size + 1;
  offer->types.emplace_back(mime_type, size);
}
const zwlr_data_control_offer_v1_listener kOfferListener = {on_offer_type};

void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
  auto& w = *static_cast<Watch*>(data);
  auto offer = std::make_unique<Offer>();
  offer->proxy = id;
  zwlr_data_control_offer_v1_add_listener(id, &kOfferListener, offer.get());
  w.offers.push_back(std::move(offer));
  if (w.offers.size() > kMaxPendingOffers)
    w.fail("the compositor announced " + std::to_string(w.offers.size()) + " offers without a selection");
}

// The selection names the offer whose types are all in: the change's own.
// Every other offer is superseded by it.
void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
  auto& w = *static_cast<Watch*>(data);
  std::unique_ptr<Offer> current;
  for (auto& offer : w.offers) {
    if (id && offer->proxy == id) current = std::move(offer);
    else zwlr_data_control_offer_v1_destroy(offer->proxy);
  }
  w.offers.clear();
  if (!current) return;
  hand_change_on(w, *current);
  zwlr_data_control_offer_v1_destroy(current->proxy);
}

void on_finished(void* data, zwlr_data_control_device_v1*) {
  static_cast<Watch*>(data)->fail("the compositor ended the clipboard's data device");
}

// Not asked for (version 1); its offer goes with the next selection.
void on_primary_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

const zwlr_data_control_device_v1_listener kDeviceListener = {on_data_offer, on_selection, on_finished,
                                                              on_primary_selection};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto& w = *static_cast<Watch*>(data);
  if (!w.seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
    w.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (!w.manager && std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    w.manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, std::min(version, 1u)));
  }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// A round trip to the compositor, within kAnswerLimit.
bool round_trip(Watch& w) {
  bool done = false;
  static const wl_callback_listener kDone = {[](void* data, wl_callback* callback, uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
  }};
  wl_callback* callback = wl_display_sync(w.display);
  wl_callback_add_listener(callback, &kDone, &done);
  if (pump(
          w, [&] { return done; }, Clock::now() + kAnswerLimit))
    return true;
  if (!done) wl_callback_destroy(callback);
  w.fail("the compositor did not answer within " + std::to_string(kAnswerLimit.count()) + " s");
  return false;
}

int finish(Watch& w) {
  for (auto& offer : w.offers) zwlr_data_control_offer_v1_destroy(offer->proxy);
  w.offers.clear();
  if (w.device) zwlr_data_control_device_v1_destroy(w.device);
  if (w.manager) zwlr_data_control_manager_v1_destroy(w.manager);
  if (w.seat) wl_seat_destroy(w.seat);
  if (w.registry) wl_registry_destroy(w.registry);
  wl_display_disconnect(w.display);
  if (w.gone && w.failure.empty()) return 0;
  say(w.failure);
  return 1;
}

}  // namespace

int run_data_control_watch() {
  // A closed output is seen as EPIPE, not as a signal.
  ::signal(SIGPIPE, SIG_IGN);
  int type = 0;
  socklen_t type_size = sizeof type;
  if (::getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0) {
    say("the watch hands its changes on to a Unix socket, not to this output");
    return 2;
  }
  const timeval send_limit{kHandOnLimitS, 0};
  (void)::setsockopt(STDOUT_FILENO, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);

  Watch w;
  w.display = wl_display_connect(nullptr);
  if (!w.display) {
    say(std::string("cannot connect to the Wayland compositor: ") + std::strerror(errno));
    return 1;
  }
  w.registry = wl_display_get_registry(w.display);
  wl_registry_add_listener(w.registry, &kRegistryListener, &w);
  if (!round_trip(w)) return finish(w);
  if (!w.manager) w.fail("the compositor offers no data-control manager");
  else if (!w.seat) w.fail("the compositor offers no seat");
  if (w.ended()) return finish(w);
  w.device = zwlr_data_control_manager_v1_get_data_device(w.manager, w.seat);
  zwlr_data_control_device_v1_add_listener(w.device, &kDeviceListener, &w);
  pump(w, {}, std::nullopt);
  return finish(w);
}

}  // namespace nb::clipboard
