// A sliding-window rate gate: at most `rate` events in any `bucketSeconds` seconds.
//
//   PaceGate gate(1, 5);
//   for (;;) { co_await gate.guard(); writeLine(); }   // one line every 5 seconds
//
// For the tasks of one loop; it is not for other threads.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/sync.h"
#include "base/task.h"
#include "halvo/prelude.h"

namespace halvo {

class PaceGate {
 public:
  /// Throws CheckError unless `rate` is above 0. A window of 0 seconds or less lets all through.
  /// `updated` is kept for the owner and defaults to now; the gate itself never reads it.
  explicit PaceGate(std::int64_t rate = 120, std::int64_t bucketSeconds = 60,
                    std::optional<SteadyInstant> updated = std::nullopt);

  /// Returns once the caller's event may go ahead, having recorded it; true when it had to
  /// sleep first. Callers that sleep keep no order among themselves: one that comes later and
  /// finds a free place goes first. A caller cancelled while it waits leaves nothing behind.
  Task<bool> guard();

  /// When the gate was made, on the steady clock, or what the owner gave instead.
  SteadyInstant updated() const { return updated_; }

 private:
  struct Window {
    std::int64_t rate;
    Duration span;
    std::deque<SteadyInstant> stamps;  ///< One an admitted event, oldest first.
    Lock lock;
  };
  static Task<bool> guard(std::shared_ptr<Window> window);

  SteadyInstant updated_;
  std::shared_ptr<Window> window_;
};

}  // namespace halvo
