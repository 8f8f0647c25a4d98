// Blocking work off the loop thread, so that quotes, orders and rules go on meanwhile.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/clock.h"
#include "base/task.h"

namespace base {

namespace detail {
Task<> runOnWorker(std::function<void()> work);
}

/// Runs `work` on a thread of its own and gives its result or failure. Cancelling the waiter asks
/// the worker to stop and waits until it has, so `work` may refer to the waiter's locals. It must
/// not touch what the loop thread owns.
template <class Work, class Result = std::invoke_result_t<Work&>>
Task<Result> onWorker(Work work) {
  if constexpr (std::is_void_v<Result>) {
    co_await detail::runOnWorker([&] { work(); });
  } else {
    std::optional<Result> result;
    co_await detail::runOnWorker([&] { result.emplace(work()); });
    co_return std::move(*result);
  }
}

/// Whether the calling worker was asked to stop. Always false on other threads.
bool workerStopRequested();

/// Throws the cancellation when the calling worker was asked to stop.
void throwIfWorkerStopped();

/// Blocks the calling thread, never the loop's; a stop request ends it with the cancellation.
/// Under a manual clock it takes no time.
void sleepBlocking(Duration span);

}  // namespace base
