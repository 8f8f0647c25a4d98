// The pause a service asks for when it answers 429 or 503 with a Retry-After: until it is over,
// its clients ask nothing. Every caller of one service shares one pause, so that no command asks
// again before the wait the service named, whichever command it named it to.
#pragma once

#include <mutex>
#include <optional>

#include "base/clock.h"
#include "net/http.h"
#include "net/prelude.h"

namespace net {

/// Safe to share between threads.
class ServicePause {
 public:
  /// Starts the pause a refusal asks for and gives its length; nothing, and no pause, when the
  /// refusal names no wait that reads.
  std::optional<Duration> keep(const HttpResponse& refusal);

  /// How long the pause still has to run; nothing once it is over, or when none was asked for.
  std::optional<Duration> remaining() const;

 private:
  mutable std::mutex mutex_;
  std::optional<SteadyInstant> until_;  // guarded by mutex_
};

}  // namespace net
