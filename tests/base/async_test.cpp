/*
 * Tests sleeping, alarms, spawned jobs, cancellation, time-outs and gathering, mostly on a
 * TestLoop whose clock is moved by hand. Tasks are either run to their end with run() or spawned
 * and then driven with runFor() and settle(), so the moments at which things happen can be
 * compared exactly. Small helper tasks end with a value, a Boom or a line in a shared log, which
 * shows how and in which order they ended. Where a test cancels, the loop must still run before
 * the effect can be seen.
 */
#include "base/async.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/scope_exit.h"
#include "support/log_capture.h"
#include "support/loop.h"

namespace base {
namespace {

using support::kTestStart;
using support::TestLoop;

// A type of its own, so that an expected failure cannot be mistaken for a TimeoutError or a
// cancellation.
struct Boom : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Task<int> valueAfter(Duration span, int value) {
  co_await sleep(span);
  co_return value;
}

Task<> failAfter(Duration span, std::string why) {
  co_await sleep(span);
  throw Boom(why);
}

// Records when it ended and how: "done", "cancelled" or the failure.
Task<> recordEnd(Duration span, std::shared_ptr<std::vector<std::string>> log, std::string name) {
  try {
    co_await sleep(span);
  } catch (const std::exception& failure) {
    log->push_back(name + (isCancellation(failure) ? " cancelled" : " failed"));
    // Rethrown so that the log only observes: the waiter still gets the cancellation or failure.
    throw;
  }
  log->push_back(name + " done");
}

TEST(Sleep, TakesManualTimeAndNoRealTime) {
  TestLoop loop;
  const auto realStart = std::chrono::steady_clock::now();
  loop.run([]() -> Task<> {
    co_await sleep(2h);
    EXPECT_EQ(now(), kTestStart + 2h);
    co_await sleepUntil(kTestStart + 3h);
    EXPECT_EQ(now(), kTestStart + 3h);
    // A moment already past does not turn time back.
    co_await sleepUntil(kTestStart);
    co_await sleep(-5s);
    EXPECT_EQ(now(), kTestStart + 3h);
  });
  // Three hours of manual time must pass within five real seconds, which shows that no sleep
  // really waited.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 5s);
}

TEST(Sleep, FollowsTheRealClockOnARealTimeLoop) {
  TestLoop loop{support::RealTime{}};
  const auto start = std::chrono::steady_clock::now();
  loop.run(sleep(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  loop.run(sleepUntil(now() + 10ms));
  // The start is not taken again, so the bound is the sum of both sleeps, 20 ms and 10 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(TestLoop, RunForLetsEverythingDueInTheSpanHappen) {
  TestLoop loop;
  const auto log = std::make_shared<std::vector<std::string>>();
  // The log is a parameter and not a capture: the lambda object is gone after this statement,
  // while the coroutine runs on. Parameters live in the coroutine's frame; captures would dangle.
  spawn(loop.executor(), [](auto log) -> Task<> {
    for (int tick = 1; tick <= 5; ++tick) {
      co_await sleep(1s);
      log->push_back(std::to_string(tick));
    }
  }(log));
  loop.runFor(3s);
  EXPECT_EQ(now(), kTestStart + 3s);
  // The third tick falls due exactly at the end of the span and still counts.
  EXPECT_EQ(*log, (std::vector<std::string>{"1", "2", "3"}));
  loop.runFor(10s);
  // The last tick comes at 5 s, yet the clock goes on to the full 3 s + 10 s.
  EXPECT_EQ(now(), kTestStart + 13s);
  EXPECT_EQ(log->size(), 5u);
}

TEST(Alarm, FiresOnceAndOnlyForTheLastSetting) {
  TestLoop loop;
  std::vector<std::string> fired;
  Alarm alarm(loop.executor());
  alarm.after(5s, [&] { fired.push_back("first"); });
  alarm.after(10s, [&] { fired.push_back("second"); });
  loop.runFor(1min);
  EXPECT_EQ(fired, std::vector<std::string>{"second"});

  alarm.at(now() + 1s, [&] { fired.push_back("cancelled"); });
  alarm.cancel();
  {
    Alarm dropped(loop.executor());
    // The alarm is destroyed at the end of this block, a second before it is due, and its call
    // must go with it.
    dropped.after(1s, [&] { fired.push_back("dropped"); });
  }
  // Set again after it fell due but before its call ran.
  alarm.after(1s, [&] { fired.push_back("replaced"); });
  // poll() runs what is ready without moving the clock, so the alarm is waiting when the clock is
  // advanced. Nothing runs the loop between that and the next setting, which must therefore still
  // win.
  loop.context().poll();
  ManualClock::current()->advance(1s);
  alarm.after(1s, [&] { fired.push_back("third"); });
  loop.runFor(1min);
  EXPECT_EQ(fired, (std::vector<std::string>{"second", "third"}));
}

TEST(Job, StartsInALaterStepAndRunsWithoutItsHandle) {
  TestLoop loop;
  bool ran = false;
  spawn(loop.executor(), [](bool* ran) -> Task<> {
    co_await sleep(1s);
    *ran = true;
  }(&ran));
  // Even the part before the first wait has not run yet: spawn() only queues the task.
  EXPECT_FALSE(ran);
  loop.runFor(1s);
  EXPECT_TRUE(ran);
}

TEST(Job, CancelStopsItAtItsWaitAndJoinGivesTheCancellation) {
  TestLoop loop;
  const auto log = std::make_shared<std::vector<std::string>>();
  // Starts as a failure that is no cancellation, so the check below passes only if the handler ran
  // and was given one.
  std::exception_ptr seen = std::make_exception_ptr(Boom("not ended"));
  const Job job = spawn(loop.executor(), recordEnd(1h, log, "job"),
                        [&](std::exception_ptr failure) { seen = failure; });
  loop.runFor(1s);
  EXPECT_FALSE(job.done());
  job.cancel();
  loop.settle();
  EXPECT_TRUE(job.done());
  EXPECT_EQ(*log, std::vector<std::string>{"job cancelled"});
  EXPECT_TRUE(isCancellation(seen));
  loop.run([&]() -> Task<> {
    try {
      // The job ended before this join, which must still give its outcome.
      co_await job.join();
      ADD_FAILURE() << "join gave no failure";
    } catch (const std::exception& failure) {
      EXPECT_TRUE(isCancellation(failure));
    }
  });
  job.cancel();  // Once it has ended, cancelling does nothing.
}

TEST(Job, ATaskThatSwallowsItsCancellationEndsQuietly) {
  TestLoop loop;
  bool ended = false;
  const Job job = spawn(loop.executor(), [](bool* ended) -> Task<> {
    try {
      co_await sleep(1h);
    } catch (const std::exception&) {
    }
    *ended = true;
  }(&ended));
  loop.runFor(1s);
  job.cancel();
  loop.settle();
  EXPECT_TRUE(job.done());
  EXPECT_TRUE(ended);
}

TEST(Job, CancelledBeforeItStartsItNeverStarts) {
  TestLoop loop;
  bool started = false;
  const Job job = spawn(loop.executor(), [](bool* started) -> Task<> {
    *started = true;
    co_return;
  }(&started));
  // The loop has not run since spawn(), so the cancellation arrives before the first step of the
  // task.
  job.cancel();
  loop.settle();
  EXPECT_TRUE(job.done());
  EXPECT_FALSE(started);
  // A handle without a task counts as done.
  EXPECT_TRUE(Job().done());
}

TEST(Job, AFailureNobodyHandlesIsLoggedButACancellationIsNot) {
  const support::LogCapture logged;
  TestLoop loop;
  spawn(loop.executor(), failAfter(1s, "disk full"));
  // A handler that does nothing is enough to keep the failure out of the log.
  spawn(loop.executor(), failAfter(1s, "handled"), [](auto) {});
  spawn(loop.executor(), failAfter(1s, "handler"), [](auto) { throw Boom("handler broke"); });
  const Job cancelled = spawn(loop.executor(), sleep(1h));
  loop.runFor(1s);
  cancelled.cancel();
  loop.settle();
  // The whole log is compared, so a line for the handled failure or for the cancelled job would
  // fail the test.
  EXPECT_EQ(logged.lines(), (Words{"ERROR A background task failed: disk full",
                                   "ERROR A background task's end handler failed: handler broke"}));
}

TEST(Job, JoinGivesTheFailureAndACancelledJoinLeavesTheTaskAlone) {
  TestLoop loop;
  const Job failing = spawn(loop.executor(), failAfter(1s, "broken"), [](auto) {});
  const auto log = std::make_shared<std::vector<std::string>>();
  const Job slow = spawn(loop.executor(), recordEnd(1h, log, "slow"));
  loop.run([&]() -> Task<> {
    EXPECT_THROW(co_await failing.join(), Boom);
    // The time-out cancels the wait in join(), not the job behind it.
    EXPECT_THROW(co_await withTimeout(1min, slow.join()), TimeoutError);
  });
  EXPECT_FALSE(slow.done());
  // The two joins took 1 s and 1 min, so another hour takes the clock past the end of the job's
  // one-hour sleep.
  loop.runFor(1h);
  EXPECT_EQ(*log, std::vector<std::string>{"slow done"});
}

TEST(Cancellation, IsStickyUntilReset) {
  TestLoop loop;
  const auto log = std::make_shared<std::vector<std::string>>();
  const Job job = spawn(loop.executor(), [](auto log) -> Task<> {
    try {
      co_await sleep(1h);
    } catch (const std::exception& failure) {
      log->push_back(isCancellation(failure) ? "cancelled" : "failed");
    }
    try {
      // Fails although it is a new wait, because the first cancellation still stands. Cleanup that
      // has to wait needs the reset below first.
      co_await sleep(1s);
      log->push_back("slept again");
    } catch (const std::exception& failure) {
      log->push_back(isCancellation(failure) ? "still cancelled" : "failed");
    }
    co_await resetCancellation();
    co_await sleep(1s);
    log->push_back("cleaned up");
  }(log));
  loop.runFor(1s);
  job.cancel();
  // The cleanup sleeps for a second after the reset, so the loop needs manual time here.
  loop.runFor(1min);
  EXPECT_EQ(*log, (std::vector<std::string>{"cancelled", "still cancelled", "cleaned up"}));
  EXPECT_TRUE(job.done());
}

TEST(Cancellation, IsRecognisedInEitherForm) {
  // Neither an empty pointer nor a thrown int, which is no std::exception, may be taken for a
  // cancellation.
  EXPECT_FALSE(isCancellation(std::exception_ptr()));
  EXPECT_FALSE(isCancellation(std::make_exception_ptr(Boom("no"))));
  EXPECT_FALSE(isCancellation(std::make_exception_ptr(42)));
  EXPECT_TRUE(isCancellation(std::make_exception_ptr(
      std::system_error(std::make_error_code(std::errc::operation_canceled)))));
  try {
    throwCancelled();
  } catch (const std::exception& failure) {
    EXPECT_TRUE(isCancellation(failure));
    EXPECT_THROW(rethrowIfCancelled(failure), std::exception);
  }
  EXPECT_NO_THROW(rethrowIfCancelled(Boom("no")));
}

TEST(WithTimeout, GivesTheResultOrTheFailureInTime) {
  TestLoop loop;
  EXPECT_EQ(loop.run(withTimeout(10s, valueAfter(9s, 7))), 7);
  // The clock stands where the work ended, not at the limit of 10 s.
  EXPECT_EQ(now(), kTestStart + 9s);
  EXPECT_THROW(loop.run(withTimeout(10s, failAfter(1s, "broken"))), Boom);
  // The pending time-out of the finished runs does not pull time forward.
  loop.run(sleep(1ms));
  // The runs ended at 9 s and 10 s, while their limits lay at 10 s and 19 s. A jump to the second
  // limit would show here.
  EXPECT_EQ(now(), kTestStart + 10s + 1ms);
}

TEST(WithTimeout, CancelsTheWorkAndWaitsForItsEnd) {
  TestLoop loop;
  const auto log = std::make_shared<std::vector<std::string>>();
  loop.run([&]() -> Task<> {
    EXPECT_THROW(co_await withTimeout(5s, recordEnd(1h, log, "work")), TimeoutError);
    EXPECT_EQ(now(), kTestStart + 5s);
    // Already logged when the TimeoutError arrives, so the work had ended before its waiter went
    // on.
    EXPECT_EQ(*log, std::vector<std::string>{"work cancelled"});
  });

  // Work that swallows the cancellation and finishes still counts as timed out.
  const auto stubborn = []() -> Task<> {
    try {
      co_await sleep(1h);
    } catch (const std::exception&) {
    }
    co_await resetCancellation();
    co_await sleep(1s);
    // This failure comes after the limit and must give way to the TimeoutError.
    throw Boom("late");
  };
  EXPECT_THROW(loop.run(withTimeout(1s, stubborn())), TimeoutError);
  // 5 s from the first run, 1 s until the limit and 1 s of sleep after the reset: the waiter
  // stayed until the work was over.
  EXPECT_EQ(now(), kTestStart + 7s);
}

TEST(WithTimeout, ACancelledWaiterCancelsTheWork) {
  TestLoop loop;
  const auto log = std::make_shared<std::vector<std::string>>();
  std::exception_ptr seen;
  const Job job = spawn(loop.executor(), withTimeout(1h, recordEnd(2h, log, "work")),
                        [&](std::exception_ptr failure) { seen = failure; });
  loop.runFor(1min);
  job.cancel();
  loop.settle();
  EXPECT_TRUE(job.done());
  // The waiter ends with the cancellation and not with a TimeoutError, as its limit of an hour was
  // never reached.
  EXPECT_TRUE(isCancellation(seen));
  EXPECT_EQ(*log, std::vector<std::string>{"work cancelled"});
}

TEST(Gather, GivesTheResultsInTheTasksOrder) {
  TestLoop loop;
  std::vector<Task<int>> tasks;
  tasks.push_back(valueAfter(3s, 1));
  tasks.push_back(valueAfter(1s, 2));
  tasks.push_back(valueAfter(2s, 3));
  // The tasks finish in the order 2, 3, 1, but the results keep the places of their tasks.
  EXPECT_EQ(loop.run(gather(std::move(tasks))), (std::vector<int>{1, 2, 3}));
  // The longest sleep and not the sum of 6 s, so the tasks ran side by side.
  EXPECT_EQ(now(), kTestStart + 3s);
  // An empty list must complete at once with an empty result instead of waiting for a first end.
  EXPECT_TRUE(loop.run(gather(std::vector<Task<int>>{})).empty());
}

TEST(Gather, TheFirstFailureReturnsAtOnceAndTheOthersRunOn) {
  const support::LogCapture logged;
  TestLoop loop;
  const auto log = std::make_shared<std::vector<std::string>>();
  std::vector<Task<>> tasks;
  tasks.push_back(recordEnd(5s, log, "slow"));
  tasks.push_back(failAfter(1s, "first"));
  tasks.push_back(failAfter(2s, "second"));
  try {
    loop.run(gather(std::move(tasks)));
    ADD_FAILURE() << "gather gave no failure";
  } catch (const Boom& failure) {
    EXPECT_STREQ(failure.what(), "first");
  }
  EXPECT_EQ(now(), kTestStart + 1s);
  // At 1 s the slow task is neither finished nor cancelled; it ends by itself in the span below.
  EXPECT_TRUE(log->empty());
  loop.runFor(1min);
  EXPECT_EQ(*log, std::vector<std::string>{"slow done"});
  // Nobody hears of the later failure but the log.
  EXPECT_EQ(logged.lines(), Words{"ERROR A background task failed: second"});
}

TEST(Gather, CancellingTheWaiterCancelsThemAll) {
  TestLoop loop;
  const auto log = std::make_shared<std::vector<std::string>>();
  std::vector<Task<>> tasks;
  tasks.push_back(recordEnd(1h, log, "a"));
  tasks.push_back(recordEnd(2h, log, "b"));
  const Job job = spawn(loop.executor(), gather(std::move(tasks)), [](auto) {});
  loop.runFor(1s);
  job.cancel();
  // Longer than both sleeps, so a task that had missed the cancellation would log "done" here.
  loop.runFor(3h);
  EXPECT_EQ(*log, (std::vector<std::string>{"a cancelled", "b cancelled"}));
}

TEST(GatherFailures, WaitsForEveryOneAndGivesEachFailure) {
  TestLoop loop;
  const auto log = std::make_shared<std::vector<std::string>>();
  std::vector<Task<>> tasks;
  tasks.push_back(failAfter(1s, "early"));
  tasks.push_back(recordEnd(5s, log, "fine"));
  tasks.push_back(failAfter(3s, "late"));
  const auto failures = loop.run(gatherFailures(std::move(tasks)));
  // The early failure at 1 s does not cut the wait short: the slowest task ends at 5 s.
  EXPECT_EQ(now(), kTestStart + 5s);
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(messageOf(failures[0]), "early");
  // A task that succeeded leaves an empty pointer in its place, so indexes still match the tasks.
  EXPECT_FALSE(failures[1]);
  EXPECT_EQ(messageOf(failures[2]), "late");
}

TEST(GatherFailures, ACancelledWaiterLetsTheTasksEndFirst) {
  TestLoop loop;
  const auto log = std::make_shared<std::vector<std::string>>();
  const auto gathering = [](auto log) -> Task<> {
    std::vector<Task<>> tasks;
    tasks.push_back(recordEnd(1h, log, "a"));
    tasks.push_back(recordEnd(1h, log, "b"));
    // A local of the coroutine, so it logs only when gatherFailures() has thrown and the waiter
    // unwinds.
    const ScopeExit ended([log] { log->push_back("waiter ended"); });
    co_await gatherFailures(std::move(tasks));
  };
  const Job job = spawn(loop.executor(), gathering(log), [](auto) {});
  loop.runFor(1s);
  job.cancel();
  loop.settle();
  // The order is the point: both tasks must have ended before the waiter does.
  EXPECT_EQ(*log, (std::vector<std::string>{"a cancelled", "b cancelled", "waiter ended"}));
}

}  // namespace
}  // namespace base
