#include "limits.h"

#include <algorithm>
#include <cstdlib>
#include <sys/resource.h>

namespace nb::lan {

ServerLimits default_limits() {
  ServerLimits l;
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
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

std::optional<ConnectionTable::Id> ConnectionTable::give_way(Clock::time_point now) const {
  // One pass: the earliest time of each kind is the one to go.
  struct Best {
    std::optional<Id> id;
    Clock::time_point at;
    void offer(Id i, Clock::time_point t) {
      if (!id || t < at) {
        id = i;
        at = t;
      }
    }
  } idle, behind, fresh, waiting;
  for (const auto& [id, s] : slots_) {
    if (s.idle) {
      (now - s.idle_since >= kFreshIdle ? idle : fresh).offer(id, s.idle_since);
    } else if (s.due) {
      // Less time left than a body just begun: slower than the minimum rate since its start.
      (*s.due < now + kBodyGrace ? behind : waiting).offer(id, *s.due);
    }
  }
  for (const Best* b : {&idle, &behind, &fresh, &waiting})
    if (b->id) return b->id;
  return std::nullopt;
}

void ConnectionTable::drop(Id id) {
  auto it = slots_.find(id);
  if (it == slots_.end()) return;
  auto c = per_ip_.find(it->second.ip);
  if (c != per_ip_.end() && --c->second == 0) per_ip_.erase(c);
  slots_.erase(it);
}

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
    auto victim = give_way(now);
    if (!victim) return std::nullopt;
    out.push_back(*victim);
  }
  for (Id v : out) {
    drop(v);
    if (evict) evict->push_back(v);
  }
  Id id = next_++;
  slots_.emplace(id, Slot{ip, true, now});
  ++per_ip_[ip];
  return id;
}

void ConnectionTable::set_idle(Id id, bool idle, Clock::time_point now) {
  auto it = slots_.find(id);
  if (it == slots_.end()) return;
  if (idle && !it->second.idle) it->second.idle_since = now;
  it->second.idle = idle;
  it->second.due.reset();
}

void ConnectionTable::set_due(Id id, std::optional<Clock::time_point> due) {
  auto it = slots_.find(id);
  if (it != slots_.end()) it->second.due = due;
}

void ConnectionTable::release(Id id) { drop(id); }

bool BodyBudget::take(std::uint64_t n) {
  if (n > limit_ - used_) return false;
  used_ += n;
  return true;
}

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
