// Event loops for tests.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/async.h"
#include "base/clock.h"
#include "support/prelude.h"

namespace support {

/// Wednesday 2025-01-15, 10:00 US Eastern: where a test's clock starts unless it says otherwise.
inline constexpr Instant kTestStart = std::chrono::sys_days{2025y / 1 / 15} + 15h;

/// Chooses a loop on the real clock, for tests that talk to other threads or processes.
struct RealTime {};

/// Chooses a manual clock that skips to the next wake-up only once the loop has had nothing to
/// do for a few milliseconds of real time, so that an answer on its way over a loopback socket
/// arrives before any time-out or timed event it would otherwise miss. Pauses cost a few
/// milliseconds, not their length. The console's tests and transcripts run on it.
struct Quiet {};

/// Whether this build runs under a sanitizer, which does the same work many times slower.
inline bool sanitizedBuild() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

/// The longest that one turn of the loop may take in a test that measures turns. The bound is
/// for the optimised build that traders run. A build without optimisation does the same work
/// several times slower, and one with a sanitizer slower still, so there it allows ten and twenty
/// times as long: it still catches a stall of seconds without failing on the slowness of the
/// build itself.
inline std::chrono::milliseconds longestTurnAllowed() {
  constexpr std::chrono::milliseconds kBound{250};
  if (sanitizedBuild()) return 20 * kBound;
#ifdef NDEBUG
  return kBound;
#else
  return 10 * kBound;
#endif
}

/// Runs tasks on a manual clock. Whenever nothing is ready, time skips to the next pause or
/// time-out, so waiting costs nothing. Declare it before the objects that use its executor.
class TestLoop {
 public:
  explicit TestLoop(Instant start = kTestStart);
  explicit TestLoop(RealTime);
  explicit TestLoop(Quiet, Instant start = kTestStart);

  Executor executor() { return context_.get_executor(); }
  asio::io_context& context() { return context_; }

  /// Runs the loop until `task` ends; gives its result or throws its failure. Throws if that
  /// takes more than a minute of real time.
  void run(Task<> task);
  template <class T>
  T run(Task<T> task) {
    const auto slot = std::make_shared<std::optional<T>>();
    run(base::detail::storeResult(std::move(task), slot));
    return std::move(**slot);
  }
  /// For a lambda that is a coroutine: it stays alive for the run, so it may capture.
  template <std::invocable Body>
  auto run(Body body) {
    return run(body());
  }

  /// Lets `span` pass, with everything that falls due in it.
  void runFor(Duration span);
  /// Runs what is ready, without letting time pass.
  void settle();

  /// The longest that one turn of the loop (one handler, up to its next wait) has taken in real
  /// time since the last call; counting starts afresh. While a turn runs, every other task
  /// waits, a web client's too. A turn that waited for its handler counts that wait, a
  /// millisecond or a few. On the real clock, runFor() counts none.
  std::chrono::steady_clock::duration takeLongestTurn();

 private:
  /// Runs what is ready; when nothing is, lets time skip or waits a moment for the outside.
  void step();
  /// Runs one handler, waiting a moment for one; lets time skip after a quiet spell.
  void quietStep();
  std::size_t runReady();
  /// Runs `turn`, which runs at most one handler, and keeps how long it took if it ran one.
  std::size_t timed(const std::function<std::size_t()>& turn);

  std::optional<ManualClock> clock_;
  bool quiet_ = false;
  int idlePolls_ = 0;  ///< Quiet waits in a row that found nothing to run.
  std::chrono::steady_clock::duration longestTurn_{};
  asio::io_context context_;
};

}  // namespace support
