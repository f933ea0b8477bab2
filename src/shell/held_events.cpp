/*
 * Keeps a running byte total beside the queue: hold adds each event's cost and subtracts the cost
 * of what it lets go, and take sets it to zero along with the queue.
 */
#include "held_events.h"

#include <utility>

namespace nb::shell {

std::size_t PageEvent::bytes() const {
  if (!large) return event.size() + script.size();
  return event.size() + large->rest_json.size() + (large->text ? g_variant_get_size(large->text.get()) : 0);
}

std::size_t HeldEvents::hold(PageEvent e) {
  bytes_ += e.bytes();
  events_.push_back(std::move(e));
  std::size_t dropped = 0;
  // The size > 1 test keeps the newest event even when it alone is past max_bytes_.
  while (events_.size() > 1 && (events_.size() > max_events_ || bytes_ > max_bytes_)) {
    bytes_ -= events_.front().bytes();
    events_.pop_front();
    ++dropped;
  }
  return dropped;
}

std::deque<PageEvent> HeldEvents::take() {
  bytes_ = 0;
  return std::exchange(events_, {});
}

}  // namespace nb::shell
