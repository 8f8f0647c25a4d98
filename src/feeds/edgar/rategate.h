// Spaces requests evenly so that a client stays under the rate a service allows. Safe to share
// between threads: callers reserve a place under a lock and wait for it without one.
#pragma once

#include <mutex>

#include "base/clock.h"
#include "feeds/prelude.h"

namespace feeds::edgar {

class RateGate {
 public:
  /// Throws CheckError unless `perSecond` is above 0.
  explicit RateGate(double perSecond);

  /// Reserves the next place and gives how long the caller must wait for it.
  Duration reserve();

  /// Reserves a place and sleeps until it comes; a worker asked to stop ends with the
  /// cancellation.
  void pass();

 private:
  Duration interval_;
  std::mutex mutex_;
  SteadyInstant next_;
};

}  // namespace feeds::edgar
