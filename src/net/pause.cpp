/*
 * Turns a refusal's wait into a deadline on the steady clock, so later wall-clock changes don't
 * move it.
 */
#include "net/pause.h"

namespace net {

std::optional<Duration> ServicePause::keep(const HttpResponse& refusal) {
  if (!asksForPause(refusal.status)) return std::nullopt;
  const auto wait = retryAfter(refusal, now());
  if (!wait) return std::nullopt;
  std::lock_guard guard(mutex_);
  // The latest refusal replaces the deadline, even with an earlier one.
  until_ = steadyNow() + *wait;
  askedBy_ = refusal.status;
  return wait;
}

std::optional<Duration> ServicePause::remaining() const {
  std::lock_guard guard(mutex_);
  const auto at = steadyNow();
  if (!until_ || at >= *until_) return std::nullopt;
  // Rounded up, so that waiting this long never ends before the deadline.
  return std::chrono::ceil<Duration>(*until_ - at);
}

int ServicePause::askedBy() const {
  std::lock_guard guard(mutex_);
  return askedBy_;
}

}  // namespace net
