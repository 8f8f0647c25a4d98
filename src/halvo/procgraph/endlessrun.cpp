#include "halvo/procgraph/endlessrun.h"

#include <deque>
#include <exception>
#include <optional>

#include "base/async.h"
#include "base/error.h"
#include "base/sync.h"

namespace halvo::procgraph {

namespace {

struct Finished {
  std::size_t runner = 0;
  std::string result;
  std::exception_ptr failure;
};

struct Shared {
  std::deque<Finished> done;
  Condition arrived;
  std::vector<std::unique_ptr<Event>> handled;
};

Task<> keepRunning(std::shared_ptr<Shared> shared, std::size_t index, EndlessRun::Runner runner) {
  for (;;) {
    Finished finished{index, {}, nullptr};
    try {
      finished.result = co_await runner();
    } catch (const std::exception& failure) {
      rethrowIfCancelled(failure);
      finished.failure = std::current_exception();
    }
    const bool failed = finished.failure != nullptr;
    shared->handled[index]->clear();
    shared->done.push_back(std::move(finished));
    shared->arrived.notifyAll();
    if (failed) co_return;
    co_await shared->handled[index]->wait();
  }
}

}  // namespace

Task<> EndlessRun::runForever(Handler handle) {
  require(!runners_.empty(), "nothing to run");
  const auto shared = std::make_shared<Shared>();
  for (std::size_t i = 0; i < runners_.size(); ++i)
    shared->handled.push_back(std::make_unique<Event>());
  const auto executor = co_await currentExecutor;
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < runners_.size(); ++i) {
    jobs.push_back(spawn(executor, keepRunning(shared, i, runners_[i])));
  }
  struct StopAll {
    std::vector<Job>& jobs;
    ~StopAll() {
      for (const auto& job : jobs) job.cancel();
    }
  } stop{jobs};
  for (;;) {
    while (shared->done.empty()) co_await shared->arrived.wait();
    auto finished = std::move(shared->done.front());
    shared->done.pop_front();
    if (finished.failure) std::rethrow_exception(finished.failure);
    co_await handle(finished.runner, std::move(finished.result));
    shared->handled[finished.runner]->set();
  }
}

}  // namespace halvo::procgraph
