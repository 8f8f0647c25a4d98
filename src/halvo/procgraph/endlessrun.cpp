/*
 * Drives runners again and again in two ways. runEach() gives each runner a coroutine that loops
 * until a failure, with handler calls serialised by a shared lock. The registry instead wraps a
 * run in a task whose completion marks it done and wakes the waiters; Sequence::next() hands out
 * such tasks in turn and restarts the last one's runner on the following request. A finished task
 * stays registered until it is replaced or removed.
 */
#include "halvo/procgraph/endlessrun.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/async.h"
#include "base/error.h"
#include "base/scope_exit.h"
#include "base/sync.h"

namespace halvo::procgraph {

namespace {

struct EachRun {
  /// Hands out the results one at a time, in the order they finished.
  Lock handling;
  Event failed;
  // The first failure wins and is stored before failed is set, so runEach() finds it on waking.
  std::exception_ptr failure;
};

Task<> keepRunning(std::shared_ptr<EachRun> shared, std::size_t index, EndlessRun::Runner runner,
                   EndlessRun::Handler handle) {
  for (;;) {
    std::string result;
    try {
      result = co_await runner();
    } catch (const std::exception& failure) {
      // Cancellation passes through, so stopping the loops is not recorded as a failure.
      rethrowIfCancelled(failure);
      if (!shared->failure) shared->failure = std::current_exception();
      shared->failed.set();
      co_return;
    }
    // Held until the handler is done and released before the runner starts again, so runs may
    // overlap while handling does not.
    const auto turn = co_await shared->handling.acquire();
    if (shared->failure) co_return;
    try {
      co_await handle(index, std::move(result));
    } catch (const std::exception& failure) {
      rethrowIfCancelled(failure);
      if (!shared->failure) shared->failure = std::current_exception();
      shared->failed.set();
      co_return;
    }
  }
}

}  // namespace

Task<> EndlessRun::runEach(std::vector<Runner> runners, Handler handle) {
  require(!runners.empty(), "nothing to run");
  const auto shared = std::make_shared<EachRun>();
  const auto executor = co_await currentExecutor;
  std::vector<Job> jobs;
  jobs.reserve(runners.size());
  for (std::size_t i = 0; i < runners.size(); ++i) {
    jobs.push_back(spawn(executor, keepRunning(shared, i, runners[i], handle)));
  }
  // Declared after jobs, so it runs while they still exist, and also when the wait below ends by
  // an exception.
  const base::ScopeExit stopAll([&jobs] {
    for (const auto& job : jobs) job.cancel();
  });
  co_await shared->failed.wait();
  std::rethrow_exception(shared->failure);
}

// ----- the registry

const std::string& EndlessRun::RunTask::result() const {
  require(done_, "the task has not finished");
  if (failure_) std::rethrow_exception(failure_);
  return result_;
}

EndlessRun::EndlessRun(Executor executor) : executor_(std::move(executor)) {}

std::vector<EndlessRun::Entry>::iterator EndlessRun::find(const TaskRef& task) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) { return entry.task == task; });
  if (found == entries_.end()) throw std::out_of_range("the task is not registered");
  return found;
}

std::vector<EndlessRun::Entry>::const_iterator EndlessRun::find(const TaskRef& task) const {
  return const_cast<EndlessRun*>(this)->find(task);
}

std::vector<EndlessRun::TaskRef> EndlessRun::reset() {
  std::vector<TaskRef> removed;
  for (const auto& entry : entries_) {
    if (entry.task->done()) removed.push_back(entry.task);
  }
  std::erase_if(entries_, [](const Entry& entry) { return entry.task->done(); });
  return removed;
}

void EndlessRun::addRunner(Runner runner, Meta meta) {
  auto work = runner();
  auto task = std::make_shared<RunTask>();
  // The coroutine gets task and work as parameters, kept in its frame; captures would go with the
  // temporary lambda. The completion callback shares ownership of the task and the condition, so a
  // run can finish after its entry is removed.
  spawn(
      executor_,
      [](TaskRef task, Task<std::string> work) -> Task<> {
        task->result_ = co_await std::move(work);
      }(task, std::move(work)),
      [task, shared = shared_](std::exception_ptr failure) {
        task->failure_ = failure;
        task->done_ = true;
        shared->finished.notifyAll();
      });
  entries_.push_back({std::move(task), std::move(runner), std::move(meta)});
}

void EndlessRun::addRunners(Runners runners) {
  for (auto& [runner, meta] : runners) addRunner(std::move(runner), std::move(meta));
}

const EndlessRun::Meta& EndlessRun::metaForTask(const TaskRef& task) const {
  return find(task)->meta;
}

void EndlessRun::removeRunner(const TaskRef& task) { entries_.erase(find(task)); }

void EndlessRun::removeRunnerSafe(const TaskRef& task) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.task == task; });
}

// The fresh task goes to the end of the registry: replacing A in A, B, C leaves B, C, A.
void EndlessRun::replaceRunner(const TaskRef& task) {
  const auto found = find(task);
  auto runner = std::move(found->runner);
  auto meta = std::move(found->meta);
  entries_.erase(found);
  addRunner(std::move(runner), std::move(meta));
}

std::vector<EndlessRun::TaskRef> EndlessRun::tasks() const {
  std::vector<TaskRef> all;
  all.reserve(entries_.size());
  for (const auto& entry : entries_) all.push_back(entry.task);
  return all;
}

Task<std::vector<EndlessRun::TaskRef>> EndlessRun::waitForFinished() {
  if (entries_.empty()) throw std::invalid_argument("there is no task to wait for");
  // A snapshot: tasks registered during the wait are not looked at, and one removed meanwhile is
  // still reported.
  const auto waitedOn = tasks();
  // Yields even when a task is already done, so a consumer of ever-ready runners still lets the
  // loop serve others.
  co_await yield();
  for (;;) {
    std::vector<TaskRef> finished;
    for (const auto& task : waitedOn) {
      if (task->done()) finished.push_back(task);
    }
    if (!finished.empty()) co_return finished;
    co_await shared_->finished.wait();
  }
}

Task<std::vector<std::string>> EndlessRun::getAllOnce() {
  if (entries_.empty()) throw std::invalid_argument("there is no task to wait for");
  const auto waitedOn = tasks();
  co_await yield();
  std::vector<std::string> results;
  for (const auto& task : waitedOn) {
    if (!task->done()) continue;
    try {
      results.push_back(task->result());
    } catch (const std::exception&) {
      // A failed task gives nothing.
    }
    removeRunner(task);
  }
  co_return results;
}

Task<EndlessRun::TaskRef> EndlessRun::Sequence::next() {
  if (!started_) {
    started_ = true;
    owner_->addRunners(std::move(runners_));
  }
  if (handedOut_) {
    // Taken out before the restart, so that if replaceRunner() throws for a removed task, the next
    // request does not try it again.
    const auto last = std::move(handedOut_);
    handedOut_ = nullptr;
    owner_->replaceRunner(last);
  }
  // Waiting with tasks still in hand would find them a second time, as they remain registered.
  if (finished_.empty()) {
    finished_ = co_await owner_->waitForFinished();
    // Reversed so that taking from the back keeps registration order: A, B is stored as B, A and
    // gives A first.
    std::reverse(finished_.begin(), finished_.end());
  }
  handedOut_ = finished_.back();
  finished_.pop_back();
  co_return handedOut_;
}

}  // namespace halvo::procgraph
