// The one source of time. Every pause and time-out reads it, so a test can take it over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace base {

using namespace std::chrono_literals;

using Duration = std::chrono::microseconds;
/// A moment in the world's time.
using Instant = std::chrono::sys_time<Duration>;
/// A moment on a clock that is never set back: for measuring how long something took.
using SteadyInstant = std::chrono::steady_clock::time_point;

Instant now();
SteadyInstant steadyNow();

/// Rounds to the microsecond and saturates at a thousand years either way. Throws for NaN.
Duration fromSeconds(double seconds);
inline double toSeconds(std::chrono::duration<double> span) { return span.count(); }

/// Throws std::out_of_range unless the moment lies in the years 1 to 9999.
Instant fromEpochSeconds(double seconds);
inline double toEpochSeconds(Instant moment) { return toSeconds(moment.time_since_epoch()); }

/// While one exists, time stands still for the whole process and moves only when told to.
/// `now()` may be read from any thread; the members are for the loop thread.
class ManualClock {
 public:
  explicit ManualClock(Instant start);
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;
  ~ManualClock();

  /// The clock in charge, or null while time is real.
  static ManualClock* current();

  /// Moves time on in one step and wakes what fell due, earliest first.
  void advance(Duration span);

  /// Jumps to the earliest pending wake-up. False when there is none or OutsideWork is under way.
  bool skipToNextWakeUp();

  /// Calls `wake` once `moment` is reached, unless `owner` is gone by then.
  void wakeAt(Instant moment, std::weak_ptr<void> owner, std::function<void()> wake);

 private:
  struct WakeUp {
    std::weak_ptr<void> owner;
    std::function<void()> wake;
  };
  std::multimap<Instant, WakeUp> wakeUps_;
  std::size_t liveWakeUps_ = 0;
};

/// Marks work that takes real time off the loop (a worker thread, an HTTP transfer), so that a
/// manual clock does not skip past a time-out that is waiting for it.
class OutsideWork {
 public:
  OutsideWork();
  OutsideWork(const OutsideWork&) = delete;
  OutsideWork& operator=(const OutsideWork&) = delete;
  ~OutsideWork();
};

/// Marks, inside OutsideWork, a stretch in which a worker only waits for the outside world: until
/// `deadline` (of steadyNow()) or, without one, for ever. While every OutsideWork under way is
/// such a wait, begun since time last moved, a manual clock may skip again: to its next wake-up
/// or to the earliest deadline of the waits, whichever is first. So a transfer to a peer that says
/// nothing times out on a test's time as it would on the world's. Made and ended on the worker's
/// own thread.
class OutsideWait {
 public:
  explicit OutsideWait(std::optional<SteadyInstant> deadline);
  OutsideWait(const OutsideWait&) = delete;
  OutsideWait& operator=(const OutsideWait&) = delete;
  ~OutsideWait();

  /// Whether time has moved since the wait began, which may have woken what it waits for (a stop
  /// request, its deadline): the waiter looks again, and begins a new wait if it still has to.
  bool stale() const;

 private:
  std::uint64_t id_;
};

}  // namespace base
