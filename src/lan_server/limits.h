#pragma once
// What the LAN server lets its peers hold: connection slots and memory for bodies.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nb::lan {

struct ServerLimits {
  std::size_t connections = 128;          // open connections in all
  std::size_t connections_per_peer = 16;  // open connections from one address
  std::uint64_t body_memory = 536870912;  // bytes held for unfinished bodies, all connections
  // Bytes the received files folder may hold. Files nobody takes (no page listening, a crash
  // before the page decided, an older version's leftovers) must not fill the temporary
  // folder, which is often in memory.
  std::uint64_t received_bytes = 2ull << 30;
};

// The defaults, with the connection cap lowered to an eighth of the descriptor limit in force:
// the rest of the program (GLib, GTK, the web view) shares the same table, and each
// connection may hold a file and a folder besides its socket.
ServerLimits default_limits();

// A request's body must keep up with this rate from its start: it has kBodyGrace, and each byte
// buys time at this rate. A body that falls behind is cut off.
inline constexpr std::uint64_t kMinBodyRate = 1024;  // bytes per second
inline constexpr std::chrono::seconds kBodyGrace{10};
// A connection idle for less has only just come or just been answered, with no time yet to send
// its next request.
inline constexpr std::chrono::seconds kFreshIdle{1};

// A transfer is measured over this recent window, as the bytes it moved in it divided by the
// whole window: a burst at the start of a connection counts for no more than its share.
inline constexpr std::chrono::seconds kRateWindow{10};
// A transfer moving at least this many times the minimum rate over the window is one a peer
// uses, not one that only keeps from being cut off.
inline constexpr std::uint64_t kFastFactor = 8;

// Connection slots, in all and per peer address. Peers compete for slots. A newcomer over the
// cap of its address takes the slot of that address's connection idle longest. Over the cap in
// all it takes, among strangers' connections: the slot of the connection idle longest for
// kFreshIdle or more; of the transfer furthest behind the minimum rate since its start; of the
// transfer, measured over a whole window below kFastFactor times the minimum rate, furthest
// behind; of the connection idle longest; then of the known peers' the idle or behind ones the
// same way. Only a newcomer from the account's devices takes, after these, the slowest of the
// strangers' transfers not yet measured over a whole window, then of their fast ones, then the
// known peers' in the same order. Requests the server itself works on keep their slots.
class ConnectionTable {
 public:
  using Id = std::uint64_t;
  using Clock = std::chrono::steady_clock;
  using Known = std::function<std::shared_ptr<const std::unordered_set<std::string>>()>;

  // known: the addresses of the account's devices as they are now (none when empty).
  explicit ConnectionTable(const ServerLimits& limits, Known known = {}) : limits_(limits), known_(std::move(known)) {}

  // A slot for a new connection from ip, or none (the connection is to be closed at once).
  // Connections listed in *evict lost their slots and must end.
  std::optional<Id> admit(const std::string& ip, std::vector<Id>* evict, Clock::time_point now = Clock::now());
  // A connection waits for a request (idle) or works on one; a new request's transfer is
  // measured from here.
  void set_idle(Id id, bool idle, Clock::time_point now = Clock::now());
  // A busy connection waits on its peer (body bytes to come, a reply to be taken), or the
  // server itself works on it and it keeps its slot.
  void set_waiting(Id id, bool waiting);
  // Bytes of the current request moved in either direction.
  void progress(Id id, std::uint64_t n, Clock::time_point now = Clock::now());
  void release(Id id);

  std::size_t size() const { return slots_.size(); }
  std::size_t count(const std::string& ip) const;

 private:
  static constexpr std::size_t kBuckets = static_cast<std::size_t>(kRateWindow.count());
  struct Slot {
    std::string ip;
    bool idle = true;
    bool waiting = false;
    Clock::time_point idle_since;
    Clock::time_point started;  // of the current request
    std::uint64_t bytes = 0;    // of the current request
    // Bytes per second of the window, by the second they were moved in.
    std::array<std::uint64_t, kBuckets> recent{};
    std::int64_t last_second = 0;
  };
  static std::int64_t second_of(Clock::time_point t);
  static void roll(Slot& s, std::int64_t second);
  static std::uint64_t window_bytes(const Slot& s, Clock::time_point now);
  std::optional<Id> oldest_idle(const std::string& ip) const;
  std::optional<Id> give_way(const std::string& newcomer, Clock::time_point now) const;
  void drop(Id id);

  ServerLimits limits_;
  Known known_;
  Id next_ = 1;
  std::map<Id, Slot> slots_;
  std::unordered_map<std::string, std::size_t> per_ip_;
};

// Memory for request bodies being gathered, shared by all connections. A body takes what it
// holds, in the steps it grows, and gives it back when it is done or abandoned.
class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t limit) : limit_(limit) {}
  // Both from the server's loop only; used() may be read from anywhere.
  bool take(std::uint64_t n);
  void give(std::uint64_t n) { used_ -= std::min<std::uint64_t>(n, used_); }
  std::uint64_t used() const { return used_; }
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
  std::atomic<std::uint64_t> used_ = 0;
};

// One body's share of the budget, given back when it ends.
class BodyShare {
 public:
  explicit BodyShare(BodyBudget& b) : budget_(b) {}
  ~BodyShare() { budget_.give(held_); }
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
  // Grows the share to total bytes; false (share unchanged) when the budget has no room.
  bool grow_to(std::uint64_t total);
  void release() {
    budget_.give(held_);
    held_ = 0;
  }

 private:
  BodyBudget& budget_;
  std::uint64_t held_ = 0;
};

// A body buffer that grows as bytes arrive. Past the allocator's mapping threshold a block is a
// mapping of its own, which grows by remapping: no copy, never an old and a new block at once.
class GrowingBuffer {
 public:
  GrowingBuffer() = default;
  ~GrowingBuffer() { reset(); }
  GrowingBuffer(const GrowingBuffer&) = delete;
  GrowingBuffer& operator=(const GrowingBuffer&) = delete;

  bool reserve(std::size_t capacity);  // false when the system has no memory for it
  char* end() { return data_ + size_; }
  std::size_t spare() const { return capacity_ - size_; }
  std::size_t capacity() const { return capacity_; }
  void commit(std::size_t n) { size_ += n; }
  std::string_view view() const { return {data_, size_}; }
  void reset();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace nb::lan
