/*
 * Runs callables through onWorker and checks what reaches the loop: a value, an exception, a
 * cancellation, or the end of a blocking sleep. On the loop's manual clock, time spent in a worker
 * leaves now() at kTestStart. Worker and loop run at the same time, so the flags that pass between
 * them while both are running are atomic.
 */
#include "base/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/async.h"
#include "base/scope_exit.h"
#include "support/loop.h"

namespace base {
namespace {

using support::TestLoop;

TEST(OnWorker, GivesTheResultOrTheFailureFromAnotherThread) {
  TestLoop loop;
  const auto loopThread = std::this_thread::get_id();
  const auto workerThread = loop.run(onWorker([] { return std::this_thread::get_id(); }));
  EXPECT_NE(workerThread, loopThread);
  EXPECT_THROW(loop.run(onWorker([] { throw std::runtime_error("disk full"); })),
               std::runtime_error);
  int touched = 0;
  loop.run(onWorker([&] { touched = 1; }));
  EXPECT_EQ(touched, 1);
}

TEST(OnWorker, TheTestLoopDoesNotSkipPastATimeOutThatWaitsForIt) {
  TestLoop loop;
  // The worker takes 20 ms of real time while a 1 s time-out is pending on the manual clock. A
  // loop that jumped to its next timer whenever nothing was ready would expire the time-out first
  // and lose the 42.
  const auto answer = loop.run(withTimeout(1s, onWorker([] {
                                             std::this_thread::sleep_for(20ms);
                                             return 42;
                                           })));
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(now(), support::kTestStart);
}

TEST(OnWorker, ACancelledWaiterStopsTheWorkerAndWaitsForIt) {
  TestLoop loop;
  std::atomic<bool> started = false;
  std::atomic<bool> ended = false;
  std::exception_ptr seen;
  const Job job = spawn(loop.executor(), onWorker([&] {
                          // Declared before the loop below it, so ended is set however the
                          // callable leaves, including by the throw from throwIfWorkerStopped().
                          const ScopeExit finish([&] { ended = true; });
                          started = true;
                          while (!workerStopRequested()) std::this_thread::sleep_for(1ms);
                          throwIfWorkerStopped();
                        }),
                        [&](std::exception_ptr failure) { seen = failure; });
  loop.run([&]() -> Task<> {
    while (!started) co_await yield();
  });
  EXPECT_FALSE(workerStopRequested());  // Not a worker.
  job.cancel();
  loop.settle();
  loop.run([&]() -> Task<> {
    try {
      // The join must not finish before the worker has left its callable, which still refers to
      // this test's locals.
      co_await job.join();
      ADD_FAILURE() << "the worker was not stopped";
    } catch (const std::exception& failure) {
      EXPECT_TRUE(isCancellation(failure));
    }
    EXPECT_TRUE(ended);
  });
  EXPECT_TRUE(isCancellation(seen));
}

TEST(SleepBlocking, TakesNoTimeOnAManualClockAndEndsAtAStopRequest) {
  {
    TestLoop loop;
    loop.run(onWorker([] { sleepBlocking(1h); }));
    EXPECT_EQ(now(), support::kTestStart);
  }
  TestLoop loop{support::RealTime{}};
  std::atomic<bool> started = false;
  const auto realStart = std::chrono::steady_clock::now();
  const Job job = spawn(loop.executor(), onWorker([&] {
                          // Set before the sleep, so the loop cancels only once the callable is
                          // running.
                          started = true;
                          sleepBlocking(1h);
                        }),
                        [](auto) {});
  loop.run([&]() -> Task<> {
    while (!started) co_await yield();
    job.cancel();
    EXPECT_THROW(co_await job.join(), std::exception);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 10s);
}

}  // namespace
}  // namespace base
