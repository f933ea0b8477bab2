/*
 * Admission bookkeeping for the LAN server. default_limits derives connection caps from the
 * descriptor limit. ConnectionTable keeps one slot per connection, recording its peer, whether it
 * is idle, and its body bytes in a per-second ring. When the table is full it picks which slot to
 * evict. Callers admit a slot, move it between idle and busy with set_idle, mark body waits with
 * set_waiting, report bytes with progress, and release it at close. BodyBudget and BodyShare
 * charge memory held by bodies against one shared limit, and GrowingBuffer is a byte buffer grown
 * by realloc.
 */
#include "limits.h"

#include <algorithm>
#include <cstdlib>
#include <sys/resource.h>

namespace nb::lan {

ServerLimits default_limits() {
  ServerLimits l;
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
    // For example, a soft limit of 1024 descriptors gives a share of 128, bounded between 8 and
    // the default cap. The per-peer cap then becomes at most a quarter of that and never below 2.
    auto share = static_cast<std::size_t>(r.rlim_cur / 8);
    l.connections = std::clamp<std::size_t>(share, 8, l.connections);
    l.connections_per_peer = std::min(l.connections_per_peer, std::max<std::size_t>(l.connections / 4, 2));
  }
  return l;
}

std::size_t ConnectionTable::count(const std::string& ip) const {
  auto it = per_ip_.find(ip);
  return it == per_ip_.end() ? 0 : it->second;
}

// Picks the idle slot of this address that has been idle the longest.
std::optional<ConnectionTable::Id> ConnectionTable::oldest_idle(const std::string& ip) const {
  std::optional<Id> best;
  Clock::time_point since{};
  for (const auto& [id, s] : slots_) {
    if (!s.idle || s.ip != ip) continue;
    if (!best || s.idle_since < since) {
      best = id;
      since = s.idle_since;
    }
  }
  return best;
}

std::int64_t ConnectionTable::second_of(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Zeroes the buckets for the seconds that passed, at most the whole ring. For example, going from
// second 100 to second 102 clears the buckets of 101 and 102.
void ConnectionTable::roll(Slot& s, std::int64_t second) {
  if (second <= s.last_second) return;
  auto passed = static_cast<std::size_t>(std::min<std::int64_t>(second - s.last_second, kBuckets));
  for (std::size_t k = 1; k <= passed; ++k) s.recent[static_cast<std::size_t>(s.last_second + k) % kBuckets] = 0;
  s.last_second = second;
}

// Walks back from the last second written and stops at the first second that falls out of the
// window ending now. A slot silent for a whole window therefore sums to 0.
std::uint64_t ConnectionTable::window_bytes(const Slot& s, Clock::time_point now) {
  std::int64_t second = second_of(now);
  std::uint64_t sum = 0;
  for (std::size_t j = 0; j < kBuckets; ++j) {
    std::int64_t at = s.last_second - static_cast<std::int64_t>(j);
    if (at <= second - static_cast<std::int64_t>(kBuckets)) break;
    sum += s.recent[static_cast<std::size_t>(at) % kBuckets];
  }
  return sum;
}

// Groups slots by kind and keeps, per kind, the one with the lowest value. Busy slots that are not
// waiting for body bytes are never chosen.
std::optional<ConnectionTable::Id> ConnectionTable::give_way(const std::string& newcomer, Clock::time_point now) const {
  auto known = known_ ? known_() : nullptr;
  auto is_known = [&](const std::string& ip) { return known && known->contains(ip); };
  // Per kind, the least worth keeping; strangers' first, the known peers' after them.
  struct Least {
    std::optional<Id> id;
    double at = 0;
    void offer(Id i, double v) {
      if (!id || v < at) {
        id = i;
        at = v;
      }
    }
  };
  struct Kinds {
    Least idle, behind, slow, fresh, young, fast;
  } strangers, peers;
  const std::uint64_t fast_bytes = kFastFactor * kMinBodyRate * static_cast<std::uint64_t>(kRateWindow.count());
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  for (const auto& [id, s] : slots_) {
    Kinds& k = is_known(s.ip) ? peers : strangers;
    if (s.idle) {
      (now - s.idle_since >= kFreshIdle ? k.idle : k.fresh).offer(id, seconds(s.idle_since - now));
      continue;
    }
    if (!s.waiting) continue;
    // How far ahead of the minimum rate from the request's start, uncapped.
    double age = seconds(now - s.started);
    // credit falls below the grace only when bytes/kMinBodyRate is less than the age. For example,
    // at age 10 s with 5 s worth of bytes, credit is grace minus 5, and the slot counts as behind.
    double credit = seconds(kBodyGrace) - age + static_cast<double>(s.bytes) / kMinBodyRate;
    if (credit < seconds(kBodyGrace)) {
      k.behind.offer(id, credit);
    } else if (age < seconds(kRateWindow)) {
      k.young.offer(id, static_cast<double>(s.bytes) / std::max(age, 1.0));
    } else if (std::uint64_t recent = window_bytes(s, now); recent < fast_bytes) {
      k.slow.offer(id, credit);
    } else {
      k.fast.offer(id, static_cast<double>(recent));
    }
  }
  // A stranger's newcomer has shown nothing that would be worth more than a transfer not yet
  // measured over a whole window, one measured fast, or any the account's devices keep up.
  const Least* order[] = {&strangers.idle, &strangers.behind, &strangers.slow,  &strangers.fresh,
                          &peers.idle,     &peers.behind,     &strangers.young, &strangers.fast,
                          &peers.slow,     &peers.fresh,      &peers.young,     &peers.fast};
  // A newcomer that is not a known peer may displace only the first six kinds: strangers' idle,
  // behind, slow and fresh slots, and peers' idle and behind slots.
  const std::size_t open_to = is_known(newcomer) ? std::size(order) : 6;
  for (std::size_t i = 0; i < open_to; ++i)
    if (order[i]->id) return order[i]->id;
  return std::nullopt;
}

void ConnectionTable::drop(Id id) {
  auto it = slots_.find(id);
  if (it == slots_.end()) return;
  auto c = per_ip_.find(it->second.ip);
  if (c != per_ip_.end() && --c->second == 0) per_ip_.erase(c);
  slots_.erase(it);
}

// At most one slot is evicted. If the peer is at its own cap, only that peer's oldest idle slot
// may go. Otherwise a full table asks give_way. Evicted ids go to evict so the caller can close
// them. A new slot starts idle.
std::optional<ConnectionTable::Id> ConnectionTable::admit(const std::string& ip, std::vector<Id>* evict,
                                                          Clock::time_point now) {
  // Decide before changing anything: a refused connection takes no slot from anyone.
  std::vector<Id> out;
  bool peer_full = count(ip) >= limits_.connections_per_peer;
  if (peer_full) {
    auto victim = oldest_idle(ip);
    if (!victim) return std::nullopt;
    out.push_back(*victim);
  }
  // A slot freed for the peer's own cap also frees one in all.
  if (!peer_full && slots_.size() >= limits_.connections) {
    auto victim = give_way(ip, now);
    if (!victim) return std::nullopt;
    out.push_back(*victim);
  }
  for (Id v : out) {
    drop(v);
    if (evict) evict->push_back(v);
  }
  Id id = next_++;
  slots_.emplace(id, Slot{.ip = ip, .idle = true, .idle_since = now});
  ++per_ip_[ip];
  return id;
}

void ConnectionTable::set_idle(Id id, bool idle, Clock::time_point now) {
  auto it = slots_.find(id);
  if (it == slots_.end()) return;
  Slot& s = it->second;
  // Turning busy restarts the rate counters, so give_way measures each request from its own start.
  // Any change clears waiting.
  if (idle && !s.idle) s.idle_since = now;
  if (!idle && s.idle) {
    s.started = now;
    s.bytes = 0;
    s.recent.fill(0);
    s.last_second = second_of(now);
  }
  s.idle = idle;
  s.waiting = false;
}

void ConnectionTable::set_waiting(Id id, bool waiting) {
  auto it = slots_.find(id);
  if (it != slots_.end()) it->second.waiting = waiting;
}

void ConnectionTable::progress(Id id, std::uint64_t n, Clock::time_point now) {
  auto it = slots_.find(id);
  if (it == slots_.end()) return;
  Slot& s = it->second;
  // Rolling first makes sure the current second's bucket holds no count left from a full window
  // earlier.
  roll(s, second_of(now));
  s.recent[static_cast<std::size_t>(s.last_second) % kBuckets] += n;
  s.bytes += n;
}

void ConnectionTable::release(Id id) { drop(id); }

bool BodyBudget::take(std::uint64_t n) {
  // Compares against the room left instead of adding, so a huge n cannot wrap used_.
  if (n > limit_ - used_) return false;
  used_ += n;
  return true;
}

// Takes only the growth beyond what is already held. A smaller total never returns memory, and on
// failure held_ is unchanged.
bool BodyShare::grow_to(std::uint64_t total) {
  if (total <= held_) return true;
  if (!budget_.take(total - held_)) return false;
  held_ = total;
  return true;
}

bool GrowingBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  // Large blocks are mappings of their own, which realloc grows with mremap: no copy.
  void* p = std::realloc(data_, capacity);
  // When realloc fails the old block and capacity stay valid.
  if (!p) return false;
  data_ = static_cast<char*>(p);
  capacity_ = capacity;
  return true;
}

void GrowingBuffer::reset() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

}  // namespace nb::lan
