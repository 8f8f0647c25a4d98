// plan-put, plan-drop, plan-show, jobdrop and jobshow.
#include <gmock/gmock.h>

#include "base/async.h"
#include "tessaline/cmds/automation/command_fixture.h"
#include "tessaline/cmds/automation/moment.h"

namespace tessaline::cmds::automation {
namespace {

using testing::CommandTest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(ScheduleMoment, ReadsTheCommonWrittenForms) {
  // Supplies whatever the text leaves out: "16:00" becomes 15 January, and "Jun 3" takes the year
  // 2025 and midnight.
  const auto today = *makeDate(2025, 1, 15);
  const auto eastern = easternZone();
  struct Case {
    std::string text;
    std::string iso;
  };
  // Slashed dates are read month first, so 04/05 is 5 April; 13 cannot be a month, so 13/04 is 13
  // April. The offset is that of the date read, not of today: -05:00 in January, -04:00 in June.
  // The skipped 02:30 at -05:00 is 07:30 UTC, which is 03:30 at -04:00.
  for (const auto& c :
       std::vector<Case>{{"2025-04-15 16:00", "2025-04-15T16:00:00-04:00"},
                         {"2025-04-15T16:00:30", "2025-04-15T16:00:30-04:00"},
                         {"04/05/2025 10:00", "2025-04-05T10:00:00-04:00"},
                         {"13/04/2025", "2025-04-13T00:00:00-04:00"},
                         {"4/5/25 4pm", "2025-04-05T16:00:00-04:00"},
                         {"April 15, 2025 9:30 am", "2025-04-15T09:30:00-04:00"},
                         {"15 Apr 2025 12am", "2025-04-15T00:00:00-04:00"},
                         {"Jun 3", "2025-06-03T00:00:00-04:00"},
                         {"16:00", "2025-01-15T16:00:00-05:00"},
                         {"2025-04-15", "2025-04-15T00:00:00-04:00"},
                         // The autumn hour that comes twice is its later, standard one; the spring
                         // hour that is skipped is read with the offset from before the change.
                         {"2025-11-02 01:30", "2025-11-02T01:30:00-05:00"},
                         {"2025-03-09 02:30", "2025-03-09T03:30:00-04:00"}}) {
    SCOPED_TRACE(c.text);
    const auto moment = parseMoment(c.text, today, eastern);
    ASSERT_TRUE(moment);
    EXPECT_EQ(moment->iso(), c.iso);
  }
  // Refused are texts with a zone or offset of their own, relative words, impossible times and
  // dates, a 24-hour time with pm, a time given twice, and a lone number or month that does not
  // settle a day.
  for (const auto* text :
       {"", "2025-04-15T16:00Z", "2025-04-15 16:00 UTC", "2025-04-15 16:00 +02:00", "tomorrow 9:30",
        "25:00", "16:00 pm", "2025-02-30", "15", "April", "2025-04-15 16:00 16:00", "now"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseMoment(text, today, eastern));
  }
}

TEST_F(CommandTest, PlanPutRunsTheLineAtItsMomentAndThenLeaves) {
  // The test clock starts at 10:00 in New York on 2025-01-15.
  EXPECT_EQ(run("plan-put sellall \"2025-01-15 16:00\" \"evict SPXW* -1 0\""), Value());
  EXPECT_TRUE(
      log.has("[sellall :: 2025-01-15T16:00:00-05:00 :: {'hours': 6, 'minutes': 0, "
              "'seconds': 0}] Scheduling: evict SPXW* -1 0"));
  EXPECT_TRUE(
      log.has("[sellall :: evict SPXW* -1 0] command is scheduled to run in 21,600.00 "
              "seconds (360.00 minutes)!"));
  EXPECT_TRUE(log.has("Scheduled via: JobClock(name='sellall'"));
  // A name in use gives false and leaves the first line scheduled, as the run at 16:00 confirms.
  EXPECT_EQ(run("plan-put sellall \"2025-01-15 17:00\" \"say again\""), Value(false));
  EXPECT_TRUE(log.has("[sellall :: say again] Can't schedule because name already scheduled!"));
  EXPECT_EQ(run("plan-show"), Value(Record{{"events", List{"sellall"}}, {"count", 1}}));

  // Stops one second short of the moment; the next two seconds carry the clock past it.
  loop.runFor(6h - 1s);
  EXPECT_THAT(ran, IsEmpty());
  loop.runFor(2s);
  EXPECT_THAT(ran, ElementsAre("evict SPXW* -1 0"));
  EXPECT_TRUE(log.has("[sellall :: evict SPXW* -1 0] Completed UR CMD!"));
  EXPECT_TRUE(log.has("[sellall] Removed scheduled event!"));
  EXPECT_EQ(run("plan-show"), Value(Record{{"events", List{}}, {"count", 0}}));
  // The clock now stands at 16:00:01, so 17:00 today is still ahead.
  EXPECT_EQ(run("plan-put sellall 17:00 \"say again\""), Value());  // the name is free again
}

TEST_F(CommandTest, PlanPutRefusesThePastAndBadMoments) {
  // One minute before the clock's start. The words bind, so the answer is false and not "refused".
  EXPECT_EQ(run("plan-put a 9:59 x"), Value(false));
  EXPECT_TRUE(log.has("You requested to schedule something in the past? Not scheduling."));
  EXPECT_EQ(run("plan-put a \"2025-01-15 16:00Z\" x"), Value("refused"));
  EXPECT_EQ(run("plan-put a \"tomorrow 9:30\" x"), Value("refused"));
  EXPECT_EQ(run("plan-put a"), Value("refused"));
  // The moment equals the present, which does not count as past: the line runs at once.
  EXPECT_EQ(run("plan-put b 10:00 say now"), Value());  // only the first word of the line binds
  loop.runFor(1s);
  EXPECT_THAT(ran, ElementsAre("say"));
}

TEST_F(CommandTest, AFailingOrCancelledLineStillRemovesItsEvent) {
  // The line "boom" fails as soon as it runs, while others last an hour, so one can be dropped in
  // the middle of its run.
  state.runner = [](std::string cmd, std::string) -> Task<Value> {
    if (cmd == "boom") throw std::runtime_error("it broke");
    co_await sleep(1h);
    co_return nullptr;
  };
  run("plan-put failing 10:01 boom");
  run("plan-put slow 10:01 wait");
  run("plan-put pending 11:00 never");
  // At 10:01:30 failing is over, slow is still inside its hour, and pending has not begun.
  loop.runFor(90s);
  EXPECT_TRUE(log.has("[failing :: boom] Scheduled event failed? it broke"));
  EXPECT_TRUE(log.has("[failing] Removed scheduled event!"));
  EXPECT_EQ(run("plan-drop slow"), Value());
  EXPECT_EQ(run("plan-drop pending"), Value());
  EXPECT_TRUE(log.has("[pending :: ['never']] Command(s) deleted!"));
  EXPECT_TRUE(log.has("[pending :: [JobClock(name='pending', "));
  // Dropping slow only asks its task to stop. The task logs its end and removes its event when the
  // loop next runs, so those lines are looked for after this.
  loop.settle();
  EXPECT_TRUE(log.has("[slow :: wait] Future Scheduled Task Canceled!"));
  EXPECT_TRUE(log.has("[slow] Removed scheduled event!"));
  EXPECT_FALSE(log.has("[pending :: never] RUNNING UR CMD!"));
  EXPECT_EQ(run("plan-drop pending"), Value(false));
  EXPECT_TRUE(log.has("[pending] Scheduled event not found?"));
  EXPECT_EQ(state.scheduler.size(), 0u);
}

// Saturday 2025-03-08, 10:00 in New York: the clocks go forward in the night.
struct AcrossTheChange : CommandTest {
  // 15:00 UTC is 10:00 in New York while the offset is still -05:00.
  AcrossTheChange() : CommandTest(std::chrono::sys_days{2025y / 3 / 8} + 15h) {}
};

TEST_F(AcrossTheChange, AScheduledLineRunsAtItsWallClockMoment) {
  run("plan-put open \"2025-03-09 10:00\" \"say open\"");
  // The next day's 10:00 is at -04:00, or 14:00 UTC, so the wait is 23 hours. A fixed day of 24
  // would run the line at 11:00.
  EXPECT_TRUE(log.has("{'hours': 23, 'minutes': 0, 'seconds': 0}"));
  loop.runFor(23h - 1s);
  EXPECT_THAT(ran, IsEmpty());
  loop.runFor(2s);
  EXPECT_THAT(ran, ElementsAre("say open"));
}

TEST_F(CommandTest, JobshowAndJobdropWorkOnBackgroundTasks) {
  EXPECT_EQ(run("jobshow"), Value(Record{{"tasks", List{}}}));
  // Sleeps for a day, so the task is sure to be running when it is listed and dropped.
  const auto task = state.task_create("watcher", sleep(24h));
  const auto shown = run("jobshow");
  EXPECT_EQ(shown, Value(Record{{"tasks", List{Record{{"name", "watcher"}, {"id", task->id()}}}}}));
  // Each id is tried as typed; a task still ending counts as stopped again.
  const auto dropped = run("jobdrop " + task->id() + " nope " + task->id());
  EXPECT_EQ(dropped,
            Value(Record{{"cancelled", List{task->id(), task->id()}}, {"failed", List{"nope"}}}));
  // Lets the cancelled task finish and leave the list. After that the same id is no longer found
  // and counts as failed.
  loop.settle();
  EXPECT_EQ(run("jobdrop " + task->id()),
            Value(Record{{"cancelled", List{}}, {"failed", List{task->id()}}}));
  // Without ids the command still binds and gives two empty lists.
  EXPECT_EQ(run("jobdrop"), Value(Record{{"cancelled", List{}}, {"failed", List{}}}));
}

}  // namespace
}  // namespace tessaline::cmds::automation
