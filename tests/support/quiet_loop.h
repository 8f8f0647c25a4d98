// An event loop for tests that talk over loopback sockets on a manual clock.
#pragma once

#include <boost/asio/io_context.hpp>

#include <concepts>
#include <memory>
#include <optional>

#include "base/async.h"
#include "base/clock.h"
#include "support/loop.h"
#include "support/prelude.h"

namespace support {

/// Like TestLoop on its manual clock, but time skips to the next wake-up only once the loop has
/// had nothing to do for a few milliseconds of real time, so that an answer on its way over a
/// socket arrives before any time-out it would miss. Pauses cost a few milliseconds, not their
/// length.
class QuietLoop {
 public:
  explicit QuietLoop(Instant start = kTestStart) : clock_(start) {}

  Executor executor() { return context_.get_executor(); }

  /// Runs until `task` ends; gives its result or throws its failure. Throws after a minute of
  /// real time.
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

  /// Runs what is ready, without letting time pass.
  void settle();

 private:
  ManualClock clock_;
  asio::io_context context_;
};

}  // namespace support
