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
  /// Starts the pause a refusal asks for and gives its length: a 429 or a 503 whose Retry-After
  /// reads as seconds or a date. Nothing, and no pause, for another status or a refusal that names
  /// no wait that reads.
  std::optional<Duration> keep(const HttpResponse& refusal);

  /// How long the pause still has to run; nothing once it is over, or when none was asked for.
  std::optional<Duration> remaining() const;

  /// The status of the refusal that asked for the pause last kept, 429 or 503; 0 before any.
  int askedBy() const;

 private:
  mutable std::mutex mutex_;
  std::optional<SteadyInstant> until_;  // guarded by mutex_
  int askedBy_ = 0;                     // guarded by mutex_
};

/// Whether a status is one that may ask for a pause.
inline bool asksForPause(int status) { return status == 429 || status == 503; }

}  // namespace net
