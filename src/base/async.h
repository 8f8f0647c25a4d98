// Waiting, and running several tasks at once. task.h has the ground rules.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/task.h"

namespace base {

/// Calls a function on the loop at a later time. Setting it again, or destroying it, drops the
/// pending call.
class Alarm {
 public:
  explicit Alarm(Executor executor) : executor_(std::move(executor)) {}

  void after(Duration span, std::function<void()> action);
  /// Follows the wall clock, also when that is set or the machine sleeps meanwhile.
  void at(Instant moment, std::function<void()> action);
  void cancel() { pending_.reset(); }

 private:
  Executor executor_;
  std::shared_ptr<void> pending_;
};

Task<> sleep(Duration span);
Task<> sleepUntil(Instant moment);
/// Lets the work that is ready run first.
Task<> yield();

/// A handle on a task that runs by itself. Dropping the handle leaves the task running.
class Job {
 public:
  /// No task: it counts as done.
  Job() = default;

  bool done() const;
  /// Asks the task to stop at its current or next wait; one not yet started never starts.
  void cancel() const;
  /// Waits for the end and rethrows the task's failure or cancellation. Cancelling the waiter
  /// does not touch the task.
  Task<> join() const;

 private:
  friend Job spawn(const Executor&, Task<>, std::function<void(std::exception_ptr)>);
  struct State;
  std::shared_ptr<State> state_;
};

/// Starts `work` in a later loop step. `onEnd` gets the failure, or null; without one, a failure
/// other than a cancellation is logged.
Job spawn(const Executor& executor, Task<> work,
          std::function<void(std::exception_ptr)> onEnd = nullptr);

/// The tasks that spawn() started on the loop of `executor` and that have not ended, in the
/// order they were started: what a program's shut-down stops. Call it on that loop's thread.
std::vector<Job> unfinishedJobs(const Executor& executor);

struct TimeoutError : std::runtime_error {
  TimeoutError() : std::runtime_error("Timed out") {}
  using std::runtime_error::runtime_error;
};

/// Cancels `work` once `limit` has passed, waits for it to end and throws TimeoutError.
Task<> withTimeout(Duration limit, Task<> work);

/// Runs all at once, started in order. The first failure is thrown at once and the others run
/// on, so they must not refer to the caller's locals. Cancelling the waiter cancels them all.
Task<> gather(std::vector<Task<>> tasks);

/// Runs all at once and waits for every one; gives each one's failure, or null.
Task<std::vector<std::exception_ptr>> gatherFailures(std::vector<Task<>> tasks);

namespace detail {
template <class T>
Task<> storeResult(Task<T> work, std::shared_ptr<std::optional<T>> slot) {
  slot->emplace(co_await std::move(work));
}
}  // namespace detail

template <class T>
Task<T> withTimeout(Duration limit, Task<T> work) {
  const auto slot = std::make_shared<std::optional<T>>();
  co_await withTimeout(limit, detail::storeResult(std::move(work), slot));
  co_return std::move(**slot);
}

/// Gives the results in the tasks' order.
template <class T>
Task<std::vector<T>> gather(std::vector<Task<T>> tasks) {
  std::vector<std::shared_ptr<std::optional<T>>> slots;
  std::vector<Task<>> storing;
  for (auto& task : tasks) {
    slots.push_back(std::make_shared<std::optional<T>>());
    storing.push_back(detail::storeResult(std::move(task), slots.back()));
  }
  co_await gather(std::move(storing));
  std::vector<T> results;
  results.reserve(slots.size());
  for (const auto& slot : slots) results.push_back(std::move(**slot));
  co_return results;
}

}  // namespace base
