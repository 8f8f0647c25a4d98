/*
 * Runs small coroutine jobs through guardRun and checks how the loop ends: stopped by a job,
 * interrupted once, or interrupted again during the wind-down. The jobs leave their marks in a
 * shared Trace, while the log capture holds the messages printed on the way out. Interrupts are
 * real SIGINT signals that the jobs raise in the test process, so they rely on guardRun handling
 * the signal before it runs any job.
 */
#include "halvo/guardrun.h"

#include <gmock/gmock.h>

#include <csignal>
#include <memory>
#include <stdexcept>

#include "base/async.h"
#include "base/sync.h"
#include "support/log_capture.h"

namespace halvo {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

struct Trace {
  std::vector<std::string> events;
};

// Takes its arguments by value, because the task runs later than the call and a reference could
// dangle by then.
Task<> note(std::shared_ptr<Trace> trace, std::string what) {
  trace->events.push_back(what);
  co_return;
}

/// Waits until cancelled, and notes it.
Task<> waitForever(std::shared_ptr<Trace> trace, std::string name) {
  try {
    Event never;
    co_await never.wait();
  } catch (const std::exception& error) {
    if (isCancellation(error)) trace->events.push_back(name + " cancelled");
    // Passing the cancellation on lets the task end as cancelled.
    throw;
  }
}

/// Stops the loop once the jobs started before it have had their turn.
Task<> stopLoop(asio::io_context* loop) {
  co_await base::yield();
  loop->stop();
}

/// Starts a waiter of its own and ends.
Task<> startWaiter(std::shared_ptr<Trace> trace, std::string name) {
  spawn(co_await currentExecutor, waitForever(std::move(trace), std::move(name)));
}

Task<> interrupt() {
  std::raise(SIGINT);
  co_return;
}

/// Shrugs off cancellations and stays until a second interrupt ends the wind-down.
Task<> stubborn() {
  for (;;) {
    bool cancelled = false;
    try {
      co_await base::yield();
    } catch (const std::exception&) {
      cancelled = true;
    }
    // The flag carries the news out of the handler, since C++ does not allow co_await inside a
    // catch block.
    if (cancelled) {
      co_await resetCancellation();
      std::raise(SIGINT);
    }
  }
}

class GuardRunTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last. A task still waiting in the loop outlives the fixture's
  // trace pointer, which is why each job shares ownership of the Trace.
  asio::io_context loop;
  support::LogCapture logs;
  std::shared_ptr<Trace> trace = std::make_shared<Trace>();
};

TEST_F(GuardRunTest, RunsTheJobsInOrderUntilOneStopsTheLoop) {
  std::vector<Task<>> jobs;
  jobs.push_back(note(trace, "first"));
  jobs.push_back(waitForever(trace, "waiter"));
  jobs.push_back(note(trace, "second"));
  jobs.push_back(stopLoop(&loop));
  guardRun(loop, std::move(jobs));
  EXPECT_THAT(trace->events, ElementsAre("first", "second"));  // The waiter is left alone.
  EXPECT_EQ(logs.printed(), "Done!\n");
}

TEST_F(GuardRunTest, InterruptCancelsWhatIsLeftAndWaitsForIt) {
  // A task that a job started is one of the loop's tasks too.
  std::vector<Task<>> jobs;
  jobs.push_back(waitForever(trace, "a"));
  jobs.push_back(startWaiter(trace, "started by a job"));
  jobs.push_back(waitForever(trace, "b"));
  // Comes last, so the other jobs are already waiting when the signal arrives.
  jobs.push_back(interrupt());
  guardRun(loop, std::move(jobs));
  EXPECT_THAT(trace->events,
              UnorderedElementsAre("a cancelled", "b cancelled", "started by a job cancelled"));
  EXPECT_EQ(logs.printed(), "Caught exit request. Canceling tasks...\nNot done...\nDone!\n");
  // Being cancelled does not count as a failure, so nothing is logged.
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(GuardRunTest, InterruptWithNothingLeftNeedsNoWait) {
  guardRun(loop, interrupt());
  // "Not done..." is missing because no task remained to wait for.
  EXPECT_EQ(logs.printed(), "Caught exit request. Canceling tasks...\nDone!\n");
}

TEST_F(GuardRunTest, SecondInterruptGivesUpWithStatusOne) {
  std::vector<Task<>> jobs;
  jobs.push_back(stubborn());
  jobs.push_back(interrupt());
  try {
    guardRun(loop, std::move(jobs));
    FAIL() << "no exit request";
  } catch (const ExitRequest& request) {
    EXPECT_EQ(request.status, 1);
  }
  EXPECT_EQ(logs.printed(), "Caught exit request. Canceling tasks...\nNot done...\nDone!\n");
}

TEST_F(GuardRunTest, AFailingJobIsLoggedAndTheOthersGoOn) {
  std::vector<Task<>> jobs;
  // The co_return after the throw makes the lambda a coroutine. Without it the exception would
  // escape here, while the list is being built, and not from the running job.
  jobs.push_back([]() -> Task<> {
    throw std::runtime_error("feed lost");
    co_return;
  }());
  jobs.push_back(note(trace, "after"));
  jobs.push_back(stopLoop(&loop));
  guardRun(loop, std::move(jobs));
  EXPECT_THAT(trace->events, ElementsAre("after"));
  EXPECT_THAT(logs.lines(), ElementsAre("ERROR A job ended with a failure: feed lost"));
}

}  // namespace
}  // namespace halvo
