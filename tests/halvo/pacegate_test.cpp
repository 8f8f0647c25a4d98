#include "halvo/pacegate.h"

#include <gmock/gmock.h>

#include "base/error.h"
#include "support/loop.h"

namespace halvo {
namespace {

using support::kTestStart;
using ::testing::ElementsAre;

struct Admission {
  bool waited;
  Duration at;

  bool operator==(const Admission&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Admission& admission) {
    return out << (admission.waited ? "waited, " : "at once, ") << admission.at.count() << "us";
  }
};

/// Admissions of `callers` calls made at once, in the order they were let through.
Task<std::vector<Admission>> admit(PaceGate& gate, int callers) {
  const auto admitted = std::make_shared<std::vector<Admission>>();
  std::vector<Task<>> calls;
  for (int i = 0; i < callers; ++i) {
    calls.push_back([](PaceGate* gate, std::shared_ptr<std::vector<Admission>> admitted) -> Task<> {
      const bool waited = co_await gate->guard();
      admitted->push_back({waited, now() - kTestStart});
    }(&gate, admitted));
  }
  co_await gather(std::move(calls));
  co_return *admitted;
}

TEST(PaceGate, LetsRateThroughAndHoldsTheNextUntilTheOldestLeavesTheWindow) {
  support::TestLoop loop;
  PaceGate one(1, 5);
  EXPECT_THAT(loop.run(admit(one, 2)), ElementsAre(Admission{false, 0s}, Admission{true, 5s}));

  PaceGate three(3, 10);
  EXPECT_THAT(loop.run(admit(three, 4)), ElementsAre(Admission{false, 5s}, Admission{false, 5s},
                                                     Admission{false, 5s}, Admission{true, 15s}));
}

TEST(PaceGate, SleepersKeepNoOrderAndTryAgainWhenBeaten) {
  support::TestLoop loop;
  PaceGate gate(1, 5);
  // Three at once: the first goes through, the other two sleep on its stamp; one of them gets
  // the place at 5 s and the other sleeps a whole window again.
  EXPECT_THAT(loop.run(admit(gate, 3)),
              ElementsAre(Admission{false, 0s}, Admission{true, 5s}, Admission{true, 10s}));
}

TEST(PaceGate, DefaultGateLetsAHundredAndTwentyAMinute) {
  support::TestLoop loop;
  PaceGate gate;
  const auto admitted = loop.run(admit(gate, 121));
  EXPECT_EQ(std::ranges::count(admitted, Admission{false, 0s}), 120);
  EXPECT_EQ(admitted.back(), (Admission{true, 60s}));
}

TEST(PaceGate, EmptyWindowLetsAllThrough) {
  support::TestLoop loop;
  for (const std::int64_t window : {0, -3}) {
    PaceGate gate(1, window);
    EXPECT_THAT(loop.run(admit(gate, 3)),
                ElementsAre(Admission{false, 0s}, Admission{false, 0s}, Admission{false, 0s}));
  }
}

TEST(PaceGate, RefusesARateOfZeroOrLess) {
  EXPECT_THROW(PaceGate(0, 5), CheckError);
  EXPECT_THROW(PaceGate(-1, 5), CheckError);
}

TEST(PaceGate, ACancelledSleeperLeavesNoStamp) {
  support::TestLoop loop;
  PaceGate gate(1, 5);
  EXPECT_FALSE(loop.run(gate.guard()));
  EXPECT_THROW(loop.run(withTimeout(1s, gate.guard())), TimeoutError);
  loop.runFor(4s);
  // Had the cancelled caller left a stamp, this one would have to wait.
  EXPECT_FALSE(loop.run(gate.guard()));
}

}  // namespace
}  // namespace halvo
