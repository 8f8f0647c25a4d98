// Keeps outgoing messages under the gateway's limit of 50 in any second.
#pragma once

#include <cstddef>
#include <deque>

#include "base/clock.h"
#include "broker/prelude.h"

namespace broker {

class Pacer {
 public:
  explicit Pacer(std::size_t perSecond) : perSecond_(perSecond) {}

  /// The moment the next message may go, which is `now` when it may go at once.
  Instant nextSlot(Instant now) {
    while (!sent_.empty() && sent_.front() + std::chrono::seconds(1) <= now) sent_.pop_front();
    return sent_.size() < perSecond_ ? now : sent_.front() + std::chrono::seconds(1);
  }

  /// Counts a message sent at `now`.
  void sent(Instant now) { sent_.push_back(now); }

 private:
  std::size_t perSecond_;
  std::deque<Instant> sent_;
};

}  // namespace broker
