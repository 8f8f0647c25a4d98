/*
 * Checks BGSchedule, JobClock and the JobClocks registry on a loop with simulated time, so an
 * hour's wait costs nothing and moments compare exactly. A started job takes its first step when
 * the loop runs: it waits for its schedule's start, then runs and pauses until its runs are used
 * up, its stop time is met, a run fails or it is cancelled. Failure and cancellation come out of
 * wait as exceptions. The registry finds jobs by name, id or serial and drops them after they have
 * ended.
 */
#include "halvo/jobclock.h"

#include <gmock/gmock.h>

#include <memory>
#include <stdexcept>

#include "base/error.h"
#include "support/log_capture.h"
#include "support/loop.h"

namespace halvo {
namespace {

using support::kTestStart;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Task<> countRun(std::shared_ptr<int> runs, Duration takes) {
  // Counted on entry, so a run that is cancelled while it sleeps still counts.
  ++*runs;
  if (takes > Duration::zero()) co_await sleep(takes);
}

/// A job function that counts its runs, each taking `takes`.
JobClock::Job counting(std::shared_ptr<int> runs, Duration takes = {}) {
  // A function and not a single task, because a task can run once and a repeating job needs a new
  // one for each run.
  return std::function<Task<>()>([runs, takes] { return countRun(runs, takes); });
}

Task<> failOnRun(std::shared_ptr<int> runs, int failing) {
  if (++*runs == failing) throw std::runtime_error("bad tick");
  co_return;
}

ZonedTime at(Instant moment) { return {moment, utcZone()}; }

class JobClockTest : public ::testing::Test {
 protected:
  /// The task's failure or cancellation, or null.
  std::exception_ptr outcomeOf(const std::shared_ptr<JobClock>& clock) {
    try {
      loop.run(clock->wait());
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  }

  // Declared first and so destroyed last, after the registry that a derived fixture builds on its
  // executor.
  support::TestLoop loop;
  support::LogCapture logs;
  std::shared_ptr<int> runs = std::make_shared<int>(0);
};

TEST_F(JobClockTest, ScheduleDefaultsStartAtCreationInUtc) {
  const BGSchedule schedule;
  EXPECT_EQ(schedule.created.instant, kTestStart);
  EXPECT_EQ(schedule.start, schedule.created);
  EXPECT_EQ(schedule.start->zone, utcZone());
  EXPECT_FALSE(schedule.stop);
  EXPECT_EQ(schedule.runtimes, 1);
  EXPECT_EQ(schedule.pause, 0);
  EXPECT_EQ(schedule.runcount, 0);
  EXPECT_EQ(schedule.str(),
            "BGSchedule(start=2025-01-15 15:00:00+00:00, stop=None, delay=0.0, runtimes=1, "
            "pause=0.0, created=2025-01-15 15:00:00+00:00, started=[], stopped=[], runcount=0, "
            "tz=UTC)");
}

TEST_F(JobClockTest, DelayMovesStartOnTheWallClockOfItsZone) {
  struct Case {
    double delay;
    Duration moved;
  };
  // The delay is in days: 0.5 moves the start by 12 hours, and a negative one moves it before the
  // moment of creation.
  for (const auto& [delay, moved] : {Case{1, 24h}, Case{0.5, 12h}, Case{-1, -24h}}) {
    const BGSchedule schedule({.delay = delay});
    EXPECT_EQ(schedule.start->instant - schedule.created.instant, moved) << delay;
  }

  // Saturday noon in New York, two days on, is Monday noon: 47 hours later, across the change
  // to summer time, and still in New York's zone while the clock reads UTC.
  const auto eastern = easternZone();
  const auto noon = ZonedTime::at(Date{2025y / 3 / 8}, 12h, eastern);
  const BGSchedule schedule({.start = noon, .delay = 2});
  EXPECT_EQ(schedule.start->iso(' '), "2025-03-10 12:00:00-04:00");
  EXPECT_EQ(schedule.start->instant - noon.instant, 47h);
  EXPECT_EQ(schedule.start->zone, eastern);
  EXPECT_EQ(schedule.created.zone, utcZone());
}

TEST_F(JobClockTest, ScheduleClockReadsInItsZone) {
  const BGSchedule schedule({.tz = easternZone()});
  EXPECT_EQ(schedule.created.zone, easternZone());
  EXPECT_EQ(schedule.now().zone, easternZone());
  EXPECT_EQ(schedule.start->zone, easternZone());
}

TEST_F(JobClockTest, RunsOnceAtOnceByDefault) {
  const auto clock = JobClock::start(loop.executor(), "once", counting(runs));
  EXPECT_EQ(*runs, 0);  // Nothing runs before the loop does.
  EXPECT_EQ(outcomeOf(clock), nullptr);
  EXPECT_EQ(*runs, 1);
  EXPECT_EQ(clock->schedule().runcount, 1);
  EXPECT_THAT(clock->started(), ElementsAre(at(kTestStart)));
  EXPECT_THAT(clock->stopped(), ElementsAre(at(kTestStart)));
  EXPECT_EQ(clock->id().size(), 8u);
}

TEST_F(JobClockTest, RepeatsWithPausesAndWaitsTheLastPauseToo) {
  // With runs of 2 s and pauses of 10 s, runs begin at 0, 12 and 24 s. The third ends at 26 s and
  // its pause is waited too, so the job ends at 36 s.
  const auto clock = JobClock::start(loop.executor(), "tick", counting(runs, 2s),
                                     {.schedule = BGSchedule({.runtimes = 3, .pause = 10})});
  EXPECT_EQ(outcomeOf(clock), nullptr);
  EXPECT_EQ(*runs, 3);
  EXPECT_EQ(clock->schedule().runcount, 3);
  EXPECT_THAT(clock->started(),
              ElementsAre(at(kTestStart), at(kTestStart + 12s), at(kTestStart + 24s)));
  EXPECT_THAT(clock->stopped(),
              ElementsAre(at(kTestStart + 2s), at(kTestStart + 14s), at(kTestStart + 26s)));
  EXPECT_EQ(now(), kTestStart + 36s);
}

TEST_F(JobClockTest, WaitsForStartAndRunsNothingWithoutRuntimes) {
  const auto later = kTestStart + 1h;
  const auto clock = JobClock::start(loop.executor(), "later", counting(runs),
                                     {.schedule = BGSchedule({.start = at(later)})});
  loop.runFor(59min);
  EXPECT_EQ(*runs, 0);
  EXPECT_EQ(outcomeOf(clock), nullptr);
  EXPECT_THAT(clock->started(), ElementsAre(at(later)));

  // A single task that never gets a run is dropped unrun.
  bool ran = false;
  // The flag is a parameter because a coroutine keeps its parameters in its own frame, while a
  // capture would live in the lambda object.
  const auto never = [](bool* ran) -> Task<> {
    *ran = true;
    co_return;
  };
  // No runs are allowed, yet the job still waits for its start, two hours after the test's, before
  // it ends.
  const auto idle =
      JobClock::start(loop.executor(), "idle", never(&ran),
                      {.schedule = BGSchedule({.start = at(later + 1h), .runtimes = 0})});
  EXPECT_EQ(outcomeOf(idle), nullptr);
  EXPECT_FALSE(ran);
  EXPECT_EQ(now(), later + 1h);
  EXPECT_TRUE(idle->started().empty());
  EXPECT_EQ(idle->schedule().runcount, 0);
}

TEST_F(JobClockTest, RefusesToRepeatASingleTaskWhenItFirstRuns) {
  bool ran = false;
  const auto once = [](bool* ran) -> Task<> {
    *ran = true;
    co_return;
  };
  std::shared_ptr<JobClock> clock;
  // Starting is accepted; the mismatch of one task and two runs is found once the loop runs the
  // job, and the error then reaches wait.
  ASSERT_NO_THROW(clock = JobClock::start(loop.executor(), "twice", once(&ran),
                                          {.schedule = BGSchedule({.runtimes = 2})}));
  try {
    loop.run(clock->wait());
    FAIL() << "no refusal";
  } catch (const CheckError& error) {
    EXPECT_STREQ(error.what(),
                 "For repeating events, you must provide a coroutine _function_ instead of a "
                 "single coroutine");
  }
  // The refusal comes before the bookkeeping: the task has not begun, no start is recorded and,
  // unlike for a failed run, nothing is logged.
  EXPECT_FALSE(ran);
  EXPECT_TRUE(clock->started().empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(JobClockTest, FailingRunEndsTheJobWithoutItsPause) {
  // The first run ends at once and its 30 s pause passes; the second throws at 30 s. It still
  // counts and gets a stop time, but the schedule's pause is set to zero, so the job ends at 30 s
  // and not at 60.
  const auto clock =
      JobClock::start(loop.executor(), "flaky",
                      std::function<Task<>()>([runs = runs] { return failOnRun(runs, 2); }),
                      {.schedule = BGSchedule({.runtimes = 5, .pause = 30})});
  const auto outcome = outcomeOf(clock);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(messageOf(outcome), "bad tick");
  EXPECT_THAT(logs.lines(), ElementsAre("ERROR [flaky] Exception: bad tick"));
  EXPECT_EQ(clock->stopped().size(), 2u);
  EXPECT_EQ(clock->schedule().runcount, 2);
  EXPECT_EQ(clock->schedule().pause, 0);
  EXPECT_EQ(now(), kTestStart + 30s);
}

TEST_F(JobClockTest, StopDuringARunKeepsItsBookkeepingAndPause) {
  const auto clock = JobClock::start(loop.executor(), "slow", counting(runs, 100s),
                                     {.schedule = BGSchedule({.runtimes = 3, .pause = 5})});
  loop.runFor(1s);
  // A stop is a request: it returns true while the job has yet to end, and false afterwards.
  EXPECT_TRUE(clock->stop());
  EXPECT_TRUE(clock->stop());  // Not ended yet.
  EXPECT_TRUE(isCancellation(outcomeOf(clock)));
  EXPECT_FALSE(clock->stop());
  EXPECT_EQ(*runs, 1);
  EXPECT_EQ(clock->schedule().runcount, 1);
  EXPECT_THAT(clock->stopped(), ElementsAre(at(kTestStart + 1s)));
  // The cancelled sleep ends the run at 1 s, and the 5 s pause is still waited, so the job ends at
  // 6 s with two of its three runs unused.
  EXPECT_EQ(now(), kTestStart + 6s);
  EXPECT_EQ(clock->schedule().pause, 5);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(JobClockTest, StopBeforeTheFirstRunEndsAtOnce) {
  const auto waiting = JobClock::start(loop.executor(), "waiting", counting(runs),
                                       {.schedule = BGSchedule({.start = at(kTestStart + 1h)})});
  loop.runFor(1min);
  // Cancelled in the wait for its start, with no run to close, the job ends at 1 min without a
  // pause.
  EXPECT_TRUE(waiting->stop());
  EXPECT_TRUE(isCancellation(outcomeOf(waiting)));
  EXPECT_EQ(now(), kTestStart + 1min);

  // Stopped before its task has taken a single step.
  const auto unborn = JobClock::start(loop.executor(), "unborn", counting(runs));
  EXPECT_TRUE(unborn->stop());
  EXPECT_TRUE(isCancellation(outcomeOf(unborn)));

  EXPECT_EQ(*runs, 0);
  EXPECT_TRUE(waiting->started().empty());
  EXPECT_TRUE(unborn->started().empty());
}

TEST_F(JobClockTest, StopTimeEndsTheRunsOnceReached) {
  const auto stopAt = kTestStart + 10s;
  const auto clock =
      JobClock::start(loop.executor(), "bounded", counting(runs, 4s),
                      {.schedule = BGSchedule({.stop = at(stopAt), .runtimes = 10, .pause = 1})});
  EXPECT_EQ(outcomeOf(clock), nullptr);
  // Runs begin at 0, 5 and 10 seconds; the third meets the stop and is not run, but counted.
  EXPECT_EQ(*runs, 2);
  EXPECT_EQ(clock->schedule().runcount, 3);
  // The start is recorded even though the stop time keeps the third run from happening. The pause
  // after it is waited too, hence an end at 11 s.
  EXPECT_EQ(clock->started().back(), at(stopAt));
  EXPECT_EQ(now(), stopAt + 1s);
}

TEST_F(JobClockTest, DoneCallbacksRunOnceBeforeWaitersResume) {
  std::vector<std::string> seen;
  auto callback = std::make_shared<const std::function<void(JobClock&)>>([&](JobClock& ended) {
    seen.push_back(ended.name() + " at " + ZonedTime{now(), utcZone()}.iso(' '));
  });
  // Placed first in the list below, so the other callback runs only if this exception is caught
  // and logged.
  auto failing = std::make_shared<const std::function<void(JobClock&)>>(
      [](JobClock&) { throw std::runtime_error("hook broke"); });
  const auto clock =
      JobClock::start(loop.executor(), "paused", counting(runs),
                      {.schedule = BGSchedule({.pause = 10}), .final = {failing, callback}});
  // The same pointer as in the job's final list: adding it again does not make it run twice.
  clock->addDoneCallback(callback);
  EXPECT_EQ(outcomeOf(clock), nullptr);
  EXPECT_THAT(seen, ElementsAre("paused at 2025-01-15 15:00:10+00:00"));
  EXPECT_THAT(logs.lines(), ElementsAre("ERROR [paused] Done callback failed: hook broke"));

  // The job has ended, so neither the old callback nor a new one is run for it any more.
  clock->addDoneCallback(callback);
  clock->addDoneCallback(std::make_shared<const std::function<void(JobClock&)>>(
      [&](JobClock&) { seen.push_back("late"); }));
  loop.settle();
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(JobClockTest, ReportsWhoItIsItsScheduleAndItsRuns) {
  const auto clock = JobClock::start(
      loop.executor(), "plan", counting(runs, 5s),
      {.id = "abcd1234", .schedule = BGSchedule({.runtimes = 2}), .meta = "evict SPXW* -1 0"});
  // The time in this head is still 15:00:00 in the second report, made 7 s later, so it is not the
  // moment of the report.
  const std::string head = "INFO [2025-01-15 15:00:00+00:00 :: plan :: [evict SPXW* -1 0] ";

  clock->report();
  auto lines = logs.lines();
  // One entry each for the job, its schedule, its start and stop times and its durations; line
  // breaks inside the schedule do not start a new entry.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], head + " :: " + std::to_string(clock->serial()) + "] <function>");
  EXPECT_THAT(lines[1], HasSubstr("] Schedule: BGSchedule(start=2025-01-15 15:00:00+00:00,\n"
                                  "           stop=None,\n"));
  EXPECT_EQ(lines[2], head + "] Started: [] Stopped: []");
  EXPECT_EQ(lines[3], head + "] Durations: []");

  logs.clear();
  loop.runFor(7s);  // The second run is under way.
  clock->report();
  lines = logs.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], head +
                          "] Started: [2025-01-15 15:00:00+00:00, 2025-01-15 15:00:05+00:00] "
                          "Stopped: [2025-01-15 15:00:05+00:00]");
  // Runs of 5 s without a pause begin at 0 and 5 s. At 7 s the second has a start but no stop, so
  // it has no duration yet.
  EXPECT_EQ(lines[3], head + "] Durations: [0:00:05]");

  // Without an id given, one of eight lowercase hexadecimal digits is made; without meta the head
  // has no bracketed part.
  const auto plain = JobClock::start(loop.executor(), "bare", counting(runs));
  logs.clear();
  plain->report();
  EXPECT_THAT(logs.lines().at(3),
              ::testing::StartsWith("INFO [2025-01-15 15:00:07+00:00 :: bare] "));
  EXPECT_THAT(plain->str(), ::testing::MatchesRegex(
                                "JobClock\\(name='bare', coroutine=<function>, id='[0-9a-f]{8}', "
                                "schedule=BGSchedule\\(.*\\), meta=None\\)"));
}

// --- The registry

class JobClocksTest : public JobClockTest {
 protected:
  JobClocks registry{loop.executor(), "scheduler"};
};

TEST_F(JobClocksTest, EmptyRegistryHasNothingToDo) {
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_TRUE(registry.list().empty());
  EXPECT_TRUE(registry.cancel("any").empty());
  EXPECT_FALSE(registry.stopId("abcd1234"));
  EXPECT_FALSE(registry.stopId(std::uint64_t{1}));
  registry.report();
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(JobClocksTest, CancelStopsEveryJobOfTheNameAndTheyLeaveOnceEnded) {
  const auto later = BGSchedule::Settings{.start = at(kTestStart + 1h)};
  const auto first = registry.create("sellall", counting(runs), {.schedule = BGSchedule(later)});
  const auto second = registry.create("sellall", counting(runs), {.schedule = BGSchedule(later)});
  // Names are compared with their case, so this job is not cancelled.
  const auto other = registry.create("SELLALL", counting(runs), {.schedule = BGSchedule(later)});
  loop.settle();

  const auto cancelled = registry.cancel("sellall");
  EXPECT_THAT(cancelled, ::testing::UnorderedElementsAre(first, second));
  EXPECT_EQ(registry.size(), 3u);  // Still counted until their clean-up has run.
  loop.settle();
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.list().front(), other);
  EXPECT_EQ(*runs, 0);
}

TEST_F(JobClocksTest, ListsInTheOrderTheSchedulesWereMade) {
  const auto later = at(kTestStart + 1h);
  const BGSchedule t1({.start = later});
  // The steps of 1 s give the schedules different moments of creation, which must decide the
  // order, as their starts are the same.
  loop.runFor(1s);
  const BGSchedule t2({.start = later});
  loop.runFor(1s);
  const BGSchedule t3({.start = later});

  // Registered in another order than the schedules were made, so an order by registration would
  // give c, a, b.
  const auto third = registry.create("c", counting(runs), {.schedule = t3});
  const auto firstJob = registry.create("a", counting(runs), {.schedule = t1});
  const auto secondJob = registry.create("b", counting(runs), {.schedule = t2});
  EXPECT_THAT(registry.list(), ElementsAre(firstJob, secondJob, third));

  registry.report();
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_THAT(lines[0], HasSubstr(":: a :: "));
  EXPECT_THAT(lines[4], HasSubstr(":: b :: "));
  EXPECT_THAT(lines[8], HasSubstr(":: c :: "));
}

TEST_F(JobClocksTest, StopIdFindsByIdOrBySerial) {
  const auto later = BGSchedule::Settings{.start = at(kTestStart + 1h)};
  const auto byId =
      registry.create("a", counting(runs), {.id = "0badcafe", .schedule = BGSchedule(later)});
  const auto bySerial = registry.create("b", counting(runs), {.schedule = BGSchedule(later)});
  loop.settle();

  EXPECT_FALSE(registry.stopId("nothing"));
  // A serial written as text is looked up as an id and not found; the number itself finds the job
  // two lines below.
  EXPECT_FALSE(registry.stopId(std::to_string(bySerial->serial())));
  EXPECT_TRUE(registry.stopId("0badcafe"));
  EXPECT_TRUE(registry.stopId(bySerial->serial()));
  EXPECT_TRUE(isCancellation(outcomeOf(byId)));
  EXPECT_FALSE(registry.stopId("0badcafe"));
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(*runs, 0);
}

TEST(JobClocksHook, SeesEachEndedJobStillCountedAndAFailureDoesNotKeepIt) {
  support::TestLoop loop;
  support::LogCapture logs;
  std::vector<std::size_t> counted;
  bool stoppable = true;
  JobClocks* registryOf = nullptr;
  JobClocks registry(loop.executor(), "scheduler", [&] {
    counted.push_back(registryOf->size());
    stoppable = registryOf->stopId("0badcafe");
    // Thrown for the second job: the failure must be logged and must not keep that job registered.
    if (counted.size() == 2) throw std::runtime_error("hook broke");
  });
  // The hook reaches the registry through this pointer, which is set before the first job is
  // created.
  registryOf = &registry;
  const auto runs = std::make_shared<int>(0);
  const auto first = registry.create("a", counting(runs), {.id = "0badcafe"});
  // This job ends 1 s after the first, so the hook sees two registered jobs and then one; a job is
  // taken off the registry after its hook.
  const auto second = registry.create("b", counting(runs, 1s));
  loop.run(second->wait());
  loop.settle();
  EXPECT_THAT(counted, ElementsAre(2u, 1u));
  EXPECT_FALSE(stoppable);  // Ended, though still registered.
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_THAT(logs.lines(), ElementsAre(HasSubstr("hook broke")));

  EXPECT_THROW(registry.cleanup(*first), std::out_of_range);
}

TEST(JobClocksLife, DroppingTheRegistryLeavesItsJobsRunning) {
  support::TestLoop loop;
  const auto runs = std::make_shared<int>(0);
  std::shared_ptr<JobClock> job;
  {
    JobClocks registry(loop.executor(), "short-lived");
    job = registry.create("outlives", counting(runs),
                          {.schedule = BGSchedule({.runtimes = 3, .pause = 1})});
  }
  // The registry is gone before the loop has run at all, so the job's three runs must need nothing
  // from it.
  loop.run(job->wait());
  EXPECT_EQ(*runs, 3);
}

Task<> cancelOwnName(JobClocks* registry, std::shared_ptr<int> runs) {
  ++*runs;
  // Cancels the job from inside its own run, which is not waiting at that moment and so goes on to
  // its end.
  registry->cancel("self");
  co_return;
}

TEST_F(JobClocksTest, AJobThatCancelsItsOwnNameEndsAndLeaves) {
  // The cancellation takes effect at the pause after the first run, so the 5 s are not waited.
  // When a run is stopped in its sleep, the sleep takes the cancellation and the pause is kept.
  const auto job = registry.create("self", [this] { return cancelOwnName(&registry, runs); },
                                   {.schedule = BGSchedule({.runtimes = 3, .pause = 5})});
  const auto outcome = outcomeOf(job);
  EXPECT_TRUE(isCancellation(outcome)) << messageOf(outcome);
  EXPECT_TRUE(job->done());
  EXPECT_EQ(*runs, 1);
  EXPECT_EQ(now(), kTestStart);  // No pause: the stop holds at the next wait.
  EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace halvo
