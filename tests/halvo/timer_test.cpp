/*
 * Checks the exact log lines that a Timer writes while steps are counted and when it goes out of
 * scope. The test loop moves the clock, so the durations are exact and cost no waiting. A periodic
 * line gives the time since the line before it; the end adds a line for the rest, if any step was
 * counted, and then the total. Tests that expect those closing lines end the timer's scope before
 * they read the log.
 */
#include "halvo/timer.h"

#include <gmock/gmock.h>

#include <stdexcept>

#include "support/log_capture.h"
#include "support/loop.h"

namespace halvo {
namespace {

using ::testing::ElementsAre;

class TimerTest : public ::testing::Test {
 protected:
  /// Times `steps` steps a second apart, with the last second after the last step.
  Words timeSteps(std::int64_t every, int steps) {
    {
      Timer timer("Event Processor", every);
      for (int i = 0; i < steps; ++i) {
        loop.runFor(1s);
        timer.step();
      }
      // This extra second belongs to no step, so it appears only in the closing lines.
      loop.runFor(1s);
    }
    return logs.lines();
  }

  support::TestLoop loop;
  support::LogCapture logs;
};

// The lines at 5 and 10 steps come at 5 s and 10 s; the end comes at 13 s, which leaves 3 s for
// the rest.
TEST_F(TimerTest, ReportsEveryPeriodAndTheRestAndTheTotalAtTheEnd) {
  EXPECT_THAT(timeSteps(5, 12), ElementsAre("INFO [Event Processor] Duration (5): 5.0000",
                                            "INFO [Event Processor] Duration (10): 5.0000",
                                            "INFO [Event Processor] Duration (12): 3.0000",
                                            "INFO [Event Processor] Duration: 13.0000"));
}

// The periodic line comes at 10 s and the closing one at 11 s, with the count still 10 but only 1
// s between them.
TEST_F(TimerTest, LogsTheLastCountTwiceWhenItIsAMultipleOfThePeriod) {
  EXPECT_THAT(timeSteps(5, 10), ElementsAre("INFO [Event Processor] Duration (5): 5.0000",
                                            "INFO [Event Processor] Duration (10): 5.0000",
                                            "INFO [Event Processor] Duration (10): 1.0000",
                                            "INFO [Event Processor] Duration: 11.0000"));
}

TEST_F(TimerTest, NegativePeriodReportsAtMultiplesOfItsSize) {
  EXPECT_THAT(timeSteps(-2, 2), ElementsAre("INFO [Event Processor] Duration (2): 2.0000",
                                            "INFO [Event Processor] Duration (2): 1.0000",
                                            "INFO [Event Processor] Duration: 3.0000"));
}

TEST_F(TimerTest, WithoutPeriodOrStepsLogsOnlyTheTotal) {
  {
    Timer timer;
    loop.runFor(fromSeconds(1234.5));
  }
  {
    Timer timer("Counting");
    // Without a period no step logs anything, yet the steps counted still earn a closing line of
    // their own.
    for (int i = 0; i < 1000; ++i) timer.step();
  }
  EXPECT_THAT(logs.lines(),
              ElementsAre("INFO Duration: 1,234.5000", "INFO [Counting] Duration (1,000): 0.0000",
                          "INFO [Counting] Duration: 0.0000"));
}

// Time measured before the first step is not lost: the first line logged shows the 2 s, and the
// next ones start again from zero. Zero, empty text and null print no label.
TEST_F(TimerTest, DirectLogShowsWhatItIsGiven) {
  Timer timer("t");
  timer.log("never");  // No step counted yet: measured, not logged.
  loop.runFor(2s);
  timer.log();
  EXPECT_EQ(timer.interval(), 2s);
  timer.step();
  for (const Value& extra :
       {Value("batch"), Value(2.5), Value(1234567), Value(0), Value(""), Value()}) {
    timer.log(extra);
  }
  EXPECT_THAT(logs.lines(),
              ElementsAre("INFO [t] Duration (batch): 2.0000", "INFO [t] Duration (2.5000): 0.0000",
                          "INFO [t] Duration (1,234,567): 0.0000", "INFO [t] Duration: 0.0000",
                          "INFO [t] Duration: 0.0000", "INFO [t] Duration: 0.0000"));
}

TEST_F(TimerTest, ZeroPeriodFailsAtTheFirstStepAfterCountingIt) {
  Timer timer("zero", 0);
  EXPECT_THROW(timer.step(), std::domain_error);
  // The count is raised before the period is applied, so the failed step is included.
  EXPECT_EQ(timer.count(), 1);
  logs.clear();
}

// Unwinding destroys the timer, which writes the total before the exception reaches the caller.
TEST_F(TimerTest, AFailingBlockStillLogsItsTotal) {
  EXPECT_THROW(
      {
        Timer timer("Writing...");
        loop.runFor(3s);
        throw std::runtime_error("disk full");
      },
      std::runtime_error);
  EXPECT_THAT(logs.lines(), ElementsAre("INFO [Writing...] Duration: 3.0000"));
}

}  // namespace
}  // namespace halvo
