/*
 * Admits events by keeping a deque of admission times and letting a new one in while fewer than
 * the rate lie inside the window. Otherwise guard() sleeps until the oldest expires and checks
 * again, since another caller may have taken the place.
 */
#include "halvo/pacegate.h"

#include <chrono>

#include "base/async.h"
#include "base/error.h"

namespace halvo {

PaceGate::PaceGate(std::int64_t rate, std::int64_t bucketSeconds,
                   std::optional<SteadyInstant> updated)
    : updated_(updated.value_or(steadyNow())),
      window_(
          std::make_shared<Window>(Window{rate, std::chrono::seconds(bucketSeconds), {}, Lock()})) {
  require(rate > 0, "A pace gate needs a rate above 0");
}

// The coroutine holds its own share of the window, so a waiting caller does not depend on the gate
// staying alive.
Task<bool> PaceGate::guard() { return guard(window_); }

Task<bool> PaceGate::guard(std::shared_ptr<Window> window) {
  bool waited = false;
  for (;;) {
    Duration sleepFor{};
    {
      const auto held = co_await window->lock.acquire();
      // Read under the lock, so stamps go in by time and the oldest stays in front.
      const auto now = steadyNow();
      auto& stamps = window->stamps;
      // A stamp exactly one window old has left it.
      while (!stamps.empty() && now - stamps.front() >= window->span) stamps.pop_front();
      if (std::ssize(stamps) < window->rate) {
        stamps.push_back(now);
        co_return waited;
      }
      // Rounded up, so that the oldest stamp has left the window on waking.
      sleepFor = std::max(Duration::zero(),
                          std::chrono::ceil<Duration>(window->span - (now - stamps.front())));
    }
    if (sleepFor > Duration::zero()) {
      waited = true;
      co_await sleep(sleepFor);
    } else {
      co_await yield();
    }
  }
}

}  // namespace halvo
