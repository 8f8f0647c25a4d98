#include "halvo/procgraph/endlessrun.h"

#include <exception>

#include "base/async.h"
#include "base/error.h"
#include "base/sync.h"

namespace halvo::procgraph {

namespace {

struct Shared {
  /// Hands out the results one at a time, in the order they finished.
  Lock handling;
  Event failed;
  std::exception_ptr failure;
};

Task<> keepRunning(std::shared_ptr<Shared> shared, std::size_t index, EndlessRun::Runner runner,
                   EndlessRun::Handler handle) {
  for (;;) {
    std::string result;
    try {
      result = co_await runner();
    } catch (const std::exception& failure) {
      rethrowIfCancelled(failure);
      if (!shared->failure) shared->failure = std::current_exception();
      shared->failed.set();
      co_return;
    }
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

Task<> EndlessRun::runForever(Handler handle) {
  require(!runners_.empty(), "nothing to run");
  const auto shared = std::make_shared<Shared>();
  const auto executor = co_await currentExecutor;
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < runners_.size(); ++i) {
    jobs.push_back(spawn(executor, keepRunning(shared, i, runners_[i], handle)));
  }
  struct StopAll {
    std::vector<Job>& jobs;
    ~StopAll() {
      for (const auto& job : jobs) job.cancel();
    }
  } stop{jobs};
  co_await shared->failed.wait();
  std::rethrow_exception(shared->failure);
}

}  // namespace halvo::procgraph
