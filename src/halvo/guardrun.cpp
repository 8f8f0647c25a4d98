#include "halvo/guardrun.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <csignal>
#include <memory>
#include <utility>

#include "base/async.h"
#include "base/error.h"
#include "base/log.h"
#include "base/scope_exit.h"

namespace halvo {

namespace {

/// Counts interrupts and ends the loop's current run at each one.
class Interrupts {
 public:
  explicit Interrupts(asio::io_context& loop) : loop_(loop), signals_(loop, SIGINT) { listen(); }
  ~Interrupts() {
    boost::system::error_code ignored;
    signals_.cancel(ignored);
  }

  int count() const { return *count_; }

 private:
  void listen() {
    signals_.async_wait([this, count = count_](const boost::system::error_code& error, int) {
      if (error) return;
      ++*count;
      loop_.stop();
      listen();
    });
  }

  asio::io_context& loop_;
  asio::signal_set signals_;
  std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

struct Jobs {
  bool windingDown = false;
};

bool allDone(const std::vector<Job>& tasks) {
  return std::ranges::all_of(tasks, [](const Job& task) { return task.done(); });
}

/// Cancels every task of the loop that has not ended, the jobs and whatever they started, and
/// runs the loop until they all have. A second interrupt ends the wait with ExitRequest{1}.
void windDown(asio::io_context& loop, Jobs& jobs, const Interrupts& interrupts) {
  log::print("Caught exit request. Canceling tasks...");
  // From here on the jobs' failures, cancellations above all, are expected and not reported.
  jobs.windingDown = true;
  const std::vector<Job> pending = unfinishedJobs(loop.get_executor());
  for (const auto& task : pending) task.cancel();
  const int seen = interrupts.count();
  while (!allDone(pending)) {
    log::print("Not done...");
    loop.restart();
    while (!allDone(pending) && interrupts.count() == seen && loop.run_one() != 0) {
    }
    if (interrupts.count() != seen) throw ExitRequest(1);
  }
}

}  // namespace

void guardRun(asio::io_context& loop, std::vector<Task<>> jobs) {
  const auto done = ScopeExit([] { log::print("Done!"); });
  const auto work = asio::make_work_guard(loop);
  Interrupts interrupts(loop);

  auto started = std::make_shared<Jobs>();
  for (auto& job : jobs) {
    spawn(loop.get_executor(), std::move(job),
          [started = std::weak_ptr(started)](std::exception_ptr failure) {
            const auto state = started.lock();
            if (!failure || isCancellation(failure) || (state && state->windingDown)) return;
            log::error("A job ended with a failure: {}", messageOf(failure));
          });
  }

  loop.restart();
  loop.run();
  if (interrupts.count() > 0) windDown(loop, *started, interrupts);
}

void guardRun(asio::io_context& loop, Task<> job) {
  std::vector<Task<>> jobs;
  jobs.push_back(std::move(job));
  guardRun(loop, std::move(jobs));
}

}  // namespace halvo
