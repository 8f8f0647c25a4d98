// Ways for tasks on the loop to wait for each other. None of them is for other threads.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "base/task.h"

namespace base {

/// `while (!ready) co_await changed.wait();`
class Condition {
 public:
  /// Waits for the next notifyAll().
  Task<> wait();
  /// The waiters resume in a later loop step, in the order they came.
  void notifyAll();

 private:
  struct Waiter;
  std::vector<std::weak_ptr<Waiter>> waiters_;
};

/// A flag to wait for.
class Event {
 public:
  /// Returns at once when the flag is set, else after the next set().
  Task<> wait();
  void set();
  void clear() { set_ = false; }
  bool isSet() const { return set_; }

 private:
  bool set_ = false;
  Condition raised_;
};

/// Lets one task at a time through a stretch that has waits in it, first come first served:
/// `const auto guard = co_await lock.acquire();`
class Lock {
 public:
  /// The lock is held until the guard is dropped. It may outlive the lock.
  using Guard = std::shared_ptr<void>;

  Lock();

  Task<Guard> acquire();
  bool locked() const;

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

}  // namespace base
