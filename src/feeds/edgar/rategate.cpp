/*
 * Holds one shared instant, the next free place, which each reservation measures against now and
 * then moves on by one interval.
 */
#include "feeds/edgar/rategate.h"

#include "base/error.h"
#include "base/worker.h"

namespace feeds::edgar {

RateGate::RateGate(double perSecond) : interval_() {
  require(perSecond > 0, "A rate gate lets through more than nothing a second");
  interval_ = fromSeconds(1.0 / perSecond);
}

Duration RateGate::reserve() {
  std::lock_guard lock(mutex_);
  const auto now = steadyNow();
  // After an idle spell the place catches up with now, so unused time never builds into a burst.
  if (next_ < now) next_ = now;
  const auto wait = std::chrono::duration_cast<Duration>(next_ - now);
  // At 10 a second, three calls at once wait 0, 100 and 200 ms.
  next_ += interval_;
  return wait;
}

void RateGate::pass() {
  if (const auto wait = reserve(); wait > Duration::zero()) sleepBlocking(wait);
}

}  // namespace feeds::edgar
