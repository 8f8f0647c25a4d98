/*
 * Checks BackgroundProcessPool, which hands submitted argument lists to worker processes, and
 * WorkerProcess, one child process with a channel to its parent. The pool's target runs in another
 * process, where a changed variable would not be seen here, so it logs its calls and the tests
 * read them from the captured log. A pool test enters the pool, submits through the function it
 * gets back and leaves by exit or by the destructor, after which the log is complete.
 */
#include "halvo/joblane.h"

#include <gmock/gmock.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "base/error.h"
#include "base/log.h"
#include "support/log_capture.h"

namespace halvo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// Logs its arguments, so that the test sees each call through the pool's log.
void record(const List& arguments) {
  // Three arguments make a call go another way: "boom" throws, "die" ends the worker at once
  // without clean-up, and "interrupt" sends it SIGINT and then goes on to the log line.
  if (arguments.size() == 1 && arguments[0] == Value("boom")) throw std::runtime_error("boom");
  if (arguments.size() == 1 && arguments[0] == Value("die")) ::_exit(3);
  if (arguments.size() == 1 && arguments[0] == Value("interrupt")) ::raise(SIGINT);
  log::info("called with {}", Value(arguments).repr());
}

std::vector<std::string> matching(const Words& lines, std::string_view piece) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.find(piece) != std::string::npos) found.push_back(line);
  }
  return found;
}

TEST(JobLane, WorkerCounts) {
  struct Case {
    std::optional<std::int64_t> maxWorkers;
    double multiple;
    unsigned cpus;
    std::int64_t workers;
  };
  // Without a given count it is cpus times multiple, halves going to the even number: 10 * 0.25 =
  // 2.5 gives 2, and 6 * 0.25 = 1.5 gives 2 as well. 2 * 0.25 = 0.5 would give 0 and is raised to
  // 1, as are the given counts 0 and -3. A given 32 stands whatever the cpus, and 0 cpus give 4
  // workers.
  const Case cases[] = {
      {{}, 1.0, 8, 8}, {{}, 0.5, 8, 4}, {{}, 0.25, 10, 2}, {{}, 0.25, 6, 2}, {{}, 0.25, 2, 1},
      {{}, 1.0, 0, 4}, {0, 1.0, 8, 1},  {-3, 1.0, 8, 1},   {32, 0.1, 2, 32},
  };
  for (const auto& [maxWorkers, multiple, cpus, workers] : cases) {
    EXPECT_EQ(BackgroundProcessPool::workerCount(maxWorkers, multiple, cpus), workers)
        << multiple << " of " << cpus;
  }
}

TEST(JobLane, WithoutTargetDoesNothing) {
  support::LogCapture logs(log::Level::debug);
  BackgroundProcessPool pool("", nullptr);
  const auto submit = pool.enter();
  submit({1, 2});
  EXPECT_TRUE(pool.workerIds().empty());
  pool.exit();
  EXPECT_THAT(
      logs.lines(),
      ElementsAre("DEBUG No target function provided; BackgroundProcessPool will be a no-op.",
                  "DEBUG BackgroundProcessPool exiting (no-op or not started)."));
}

TEST(JobLane, RunsEverySubmittedCallOnceBeforeExitReturns) {
  support::LogCapture logs(log::Level::debug);
  BackgroundProcessPool pool("record", record, {.maxWorkers = 2});
  const auto submit = pool.enter();
  // Read while the workers run, since exit empties the list; the join lines below name them.
  const auto workers = pool.workerIds();
  ASSERT_EQ(workers.size(), 2u);
  for (int i = 1; i <= 5; ++i) submit({i, "x"});
  pool.exit();

  const auto lines = logs.lines();
  // Two workers share the calls, so their order in the log is not fixed.
  const auto calls = matching(lines, "called with");
  EXPECT_THAT(calls, ::testing::UnorderedElementsAre(
                         "INFO called with [1, 'x']", "INFO called with [2, 'x']",
                         "INFO called with [3, 'x']", "INFO called with [4, 'x']",
                         "INFO called with [5, 'x']"));
  EXPECT_EQ(matching(lines, "Worker process received sentinel, exiting.").size(), 2u);
  EXPECT_THAT(
      matching(lines, "Joined worker process"),
      ElementsAre(fmt::format("DEBUG Joined worker process: Worker-1 (PID: {})", workers[0]),
                  fmt::format("DEBUG Joined worker process: Worker-2 (PID: {})", workers[1])));
  EXPECT_THAT(
      matching(lines, "BackgroundProcessPool started"),
      ElementsAre("INFO BackgroundProcessPool started with 2 worker process(es) for target: "
                  "record."));
  EXPECT_EQ(lines.back(), "INFO BackgroundProcessPool for target record shut down successfully.");
  const auto processed = std::ranges::find(lines, "DEBUG All tasks processed.");
  ASSERT_NE(processed, lines.end());
  // Compares positions in the log: each call comes before the line that says the work is done.
  for (const auto& call : calls) EXPECT_LT(std::ranges::find(lines, call), processed);
  EXPECT_TRUE(pool.workerIds().empty());
}

TEST(JobLane, AFailingCallIsLoggedAndTheWorkerGoesOn) {
  support::LogCapture logs;
  BackgroundProcessPool pool("", record, {.maxWorkers = 1});
  const auto submit = pool.enter();
  submit({"a"});
  submit({"boom"});
  // There is one worker, so it must outlive the exception to run this call.
  submit({"b"});
  pool.exit();
  const auto lines = logs.lines();
  EXPECT_THAT(matching(lines, "ERROR"),
              ElementsAre("ERROR Unhandled exception in background task execution for target: "
                          "unknown_function. boom"));
  EXPECT_EQ(matching(lines, "called with").size(), 2u);
  EXPECT_EQ(lines.back(),
            "INFO BackgroundProcessPool for target unknown_function shut down successfully.");
}

TEST(JobLane, ExitStopsWaitingOnceNoWorkerIsLeft) {
  support::LogCapture logs;
  BackgroundProcessPool pool("record", record, {.maxWorkers = 1});
  const auto submit = pool.enter();
  // The one worker dies on this item, which counts as done; the two left in the queue make up the
  // warning's 2, and exit returns without waiting for them.
  submit({"die"});
  submit({"never"});
  submit({"never"});
  pool.exit();
  const auto lines = logs.lines();
  EXPECT_THAT(
      lines,
      Contains(HasSubstr("ended before finishing its item for record; the item counts as done.")));
  EXPECT_THAT(lines, Contains("WARNING 2 submitted item(s) were never processed: no worker process "
                              "is left."));
  EXPECT_TRUE(matching(lines, "called with").empty());
  EXPECT_EQ(lines.back(), "INFO BackgroundProcessPool for target record shut down successfully.");
}

TEST(JobLane, AnInterruptedWorkerEndsOnceItsCallHasReturned) {
  support::LogCapture logs;
  BackgroundProcessPool pool("record", record, {.maxWorkers = 1});
  const auto submit = pool.enter();
  submit({"interrupt"});
  pool.exit();
  const auto lines = logs.lines();
  // The interrupt does not cut the call short: its line is still logged, and the worker then ends
  // without an error.
  EXPECT_THAT(lines, Contains("INFO called with ['interrupt']"));
  EXPECT_THAT(lines, Contains("INFO Worker process exiting due to KeyboardInterrupt/SystemExit."));
  EXPECT_THAT(matching(lines, "ERROR"), ::testing::IsEmpty());
  EXPECT_EQ(lines.back(), "INFO BackgroundProcessPool for target record shut down successfully.");
}

TEST(JobLane, LeavingTheScopeByAFailureStillFinishesTheWork) {
  support::LogCapture logs;
  // The destructor does the work of exit while the exception passes, so the three calls are
  // finished before it is caught.
  EXPECT_THROW(
      {
        BackgroundProcessPool pool("record", record, {.maxWorkers = 2});
        const auto submit = pool.enter();
        for (int i = 0; i < 3; ++i) submit({i});
        throw std::runtime_error("caller failed");
      },
      std::runtime_error);
  const auto lines = logs.lines();
  EXPECT_EQ(matching(lines, "called with").size(), 3u);
  EXPECT_EQ(lines.back(), "INFO BackgroundProcessPool for target record shut down successfully.");
}

TEST(JobLane, EntersOnceAtATimeAndAgainAfterExit) {
  support::LogCapture logs;
  BackgroundProcessPool pool("record", record, {.maxWorkers = 1});
  EXPECT_THROW(pool.submit({1}), CheckError);
  const auto submit = pool.enter();
  EXPECT_THROW(pool.enter(), CheckError);
  submit({1});
  pool.exit();
  // The function from enter can still be called after exit, but the pool refuses the item with an
  // error and does not drop it in silence.
  EXPECT_THROW(submit({2}), CheckError);
  pool.exit();  // A second exit has nothing to do.

  pool.enter()({3});
  pool.exit();
  EXPECT_EQ(matching(logs.lines(), "called with").size(), 2u);
}

TEST(WorkerProcess, JoinsWithinALimitOrIsTerminated) {
  auto sleeper = WorkerProcess::launch("sleeper", [](int) {
    ::pause();
    return 0;
  });
  EXPECT_TRUE(sleeper.alive());
  // Running out of time leaves the process as it is: still alive, and able to be joined again.
  EXPECT_FALSE(sleeper.join(1ms));
  sleeper.terminate();
  EXPECT_TRUE(sleeper.join());
  EXPECT_FALSE(sleeper.alive());
  // A process ended by a signal reports 128 plus the signal's number, 143 for SIGTERM, as shells
  // do.
  EXPECT_EQ(sleeper.exitStatus(), 128 + SIGTERM);

  // The child writes to the channel it is handed and the parent reads from its own end; the
  // function's return value becomes the exit status.
  auto quick = WorkerProcess::launch("quick", [](int channel) {
    WorkerProcess::sendAll(channel, "hi");
    return 7;
  });
  char got[2];
  ASSERT_EQ(::read(quick.channel(), got, 2), 2);
  EXPECT_EQ(std::string_view(got, 2), "hi");
  EXPECT_TRUE(quick.join());
  EXPECT_EQ(quick.exitStatus(), 7);
}

}  // namespace
}  // namespace halvo
