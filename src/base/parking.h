// One task parked on the loop until something wakes it: what the waits of sync.h, async.h and
// worker.h are made of. Code elsewhere uses those.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include "base/task.h"

namespace base::detail {

class Parking {
 public:
  explicit Parking(const Executor& executor);
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;

  /// Lets wait() return, in a later loop step. False when it was woken already.
  bool wake();
  bool woken() const { return woken_; }

  /// Returns once woken, at once when that has happened; a cancellation of the task that waits
  /// ends it as well. One task waits at a time.
  Task<> wait();

 private:
  // A timer that never expires: Asio then owns the waiting task, so that it is cancelled through
  // the usual slot and destroyed with its loop, however it was parked.
  asio::steady_timer timer_;
  bool woken_ = false;
};

}  // namespace base::detail
