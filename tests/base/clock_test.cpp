/*
 * Covers the conversion between floating-point seconds and clock types, and a manual clock that
 * replaces real time while it exists. Constructing the clock makes the free functions for the
 * current time read from it; destroying it gives them back real time. Wake-ups are registered with
 * an owner and run while the clock is being moved, so tests keep the owner alive for as long as a
 * wake-up should count.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/error.h"

namespace base {
namespace {

using std::chrono::sys_days;

TEST(Clock, FromSecondsRoundsToTheMicrosecondAndSaturates) {
  constexpr auto kThousandYears = std::chrono::duration_cast<Duration>(std::chrono::years(1000));
  const struct {
    double seconds;
    Duration expected;
  } cases[] = {
      {1.5, 1500ms},
      {-0.25, -250ms},
      {1.2345674, Duration(1234567)},
      {1.2345676, Duration(1234568)},
      {1e-7, Duration(0)},
      {1e30, kThousandYears},
      {std::numeric_limits<double>::infinity(), kThousandYears},
      {-std::numeric_limits<double>::infinity(), -kThousandYears},
  };
  // 1.2345674 s is 1234567.4 microseconds and rounds down, while 1.2345676 s rounds up. Huge and
  // infinite values stop at a thousand years on either side.
  for (const auto& [seconds, expected] : cases) {
    EXPECT_EQ(fromSeconds(seconds), expected) << seconds;
  }
  EXPECT_THROW(fromSeconds(std::nan("")), std::invalid_argument);
}

TEST(Clock, FromEpochSecondsKeepsToTheYearsOneTo9999) {
  EXPECT_EQ(fromEpochSeconds(0), Instant{});
  EXPECT_EQ(fromEpochSeconds(1736953200.25), sys_days{2025y / 1 / 15} + 15h + 250ms);
  const double firstSecond = -62135596800;  // 0001-01-01T00:00:00
  const double lastSecond = 253402300799;   // 9999-12-31T23:59:59
  EXPECT_EQ(fromEpochSeconds(firstSecond), sys_days{std::chrono::year(1) / 1 / 1});
  EXPECT_EQ(fromEpochSeconds(lastSecond), sys_days{9999y / 12 / 31} + 23h + 59min + 59s);
  // NaN compares false with both limits, so it must be refused explicitly or by testing for being
  // inside the range.
  for (const double outside : {firstSecond - 1, lastSecond + 1, 1e300, std::nan("")}) {
    EXPECT_THROW(fromEpochSeconds(outside), std::out_of_range) << outside;
  }
  EXPECT_DOUBLE_EQ(toEpochSeconds(fromEpochSeconds(1736953200.5)), 1736953200.5);
}

// GoogleTest builds a new fixture for each test, so each one starts at kStart with no wake-ups
// pending.
class ManualClockTest : public ::testing::Test {
 protected:
  static constexpr Instant kStart = sys_days{2025y / 1 / 15} + 15h;
  ManualClock clock{kStart};
};

TEST_F(ManualClockTest, TimeMovesOnlyWhenTold) {
  EXPECT_EQ(ManualClock::current(), &clock);
  EXPECT_EQ(now(), kStart);
  const auto steadyStart = steadyNow();
  clock.advance(90s);
  EXPECT_EQ(now(), kStart + 90s);
  EXPECT_EQ(steadyNow() - steadyStart, 90s);
  EXPECT_THROW(clock.advance(-1s), CheckError);
  // The fixture's clock is still alive, and a second one may not exist beside it.
  EXPECT_THROW(ManualClock{kStart}, CheckError);
}

TEST_F(ManualClockTest, AdvanceWakesWhatFellDueEarliestFirstAtItsOwnMoment) {
  const auto owner = std::make_shared<int>();
  std::vector<std::pair<int, Instant>> woken;
  // Makes a callback that notes the time at which it runs, not the time at which it was made.
  const auto record = [&](int which) { return [&, which] { woken.emplace_back(which, now()); }; };
  clock.wakeAt(kStart + 3s, owner, record(3));
  clock.wakeAt(kStart + 1s, owner, record(1));
  clock.wakeAt(kStart + 10s, owner, record(10));
  // A wake-up that asks for another one that is also due.
  clock.wakeAt(kStart + 2s, owner, [&] {
    woken.emplace_back(2, now());
    // Registered from inside a callback during the advance to 5 s, so the clock has to look at its
    // pending wake-ups again after running one.
    clock.wakeAt(kStart + 4s, owner, record(4));
  });
  {
    // This owner dies at the closing brace; its wake-up is due but must not run.
    const auto gone = std::make_shared<int>();
    clock.wakeAt(kStart + 1s, gone, record(-1));
  }

  clock.advance(5s);

  const std::vector<std::pair<int, Instant>> expected = {
      {1, kStart + 1s}, {2, kStart + 2s}, {3, kStart + 3s}, {4, kStart + 4s}};
  EXPECT_EQ(woken, expected);
  EXPECT_EQ(now(), kStart + 5s);
}

TEST_F(ManualClockTest, SkipsToTheNextLiveWakeUpUnlessOutsideWorkIsUnderWay) {
  const auto owner = std::make_shared<int>();
  int wakes = 0;
  {
    const auto gone = std::make_shared<int>();
    clock.wakeAt(kStart + 1s, gone, [&] { ++wakes; });
  }
  clock.wakeAt(kStart + 1min, owner, [&] { ++wakes; });
  {
    // While this object lives, skipping is refused and time stays put.
    const OutsideWork working;
    EXPECT_FALSE(clock.skipToNextWakeUp());
    EXPECT_EQ(now(), kStart);
  }
  // The wake-up at 1 s lost its owner, so the clock goes directly to the one at 1 min.
  EXPECT_TRUE(clock.skipToNextWakeUp());
  EXPECT_EQ(now(), kStart + 1min);
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(clock.skipToNextWakeUp());
}

TEST(Clock, RealTimeReturnsOnceTheManualClockIsGone) {
  {
    const ManualClock clock(Instant{});
    EXPECT_EQ(now(), Instant{});
  }
  EXPECT_EQ(ManualClock::current(), nullptr);
  EXPECT_GT(now(), sys_days{2024y / 1 / 1});
}

}  // namespace
}  // namespace base
