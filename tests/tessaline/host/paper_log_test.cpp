// The paper-trade log values in money: price times quantity times the multiplier, in cents.
#include "tessaline/host/paper_log.h"

#include <gtest/gtest.h>

namespace tessaline::host {
namespace {

TEST(PaperLog, ReportsMoneyInCentsWithTheMultiplier) {
  PaperLog shortCall;
  shortCall.log(-2, 2.50);
  // -2 * (2.13 - 2.50) is 0.7400000000000002 in binary.
  EXPECT_EQ(shortCall.report(2.13, 100)["unrealized"], Value(74.0));
  EXPECT_EQ(shortCall.report(2.13)["unrealized"], Value(0.74));
  EXPECT_EQ(shortCall.report(2.13, 100)["multiplier"], Value(100.0));

  shortCall.log(1, 2.17);  // buys one back: 0.33 a share
  shortCall.log(3, 1.1);   // and two more than it was short
  const Record report = shortCall.report(std::nullopt, 100);
  EXPECT_EQ(report["realized"], Value(33.0 + 140.0));
  EXPECT_EQ(report["position"], Value(2.0));
  EXPECT_EQ(report["averageCost"], Value(1.1));
  EXPECT_TRUE(report["unrealized"].isNull());

  PaperLog averaged;
  averaged.log(1, 0.1);
  averaged.log(2, 0.2);
  EXPECT_EQ(averaged.report(0.2)["averageCost"], Value(0.1667));
  averaged.log(-3, 0.3);
  EXPECT_EQ(averaged.report(0.3, 50)["unrealized"], Value(0.0));
  EXPECT_FALSE(std::signbit(averaged.report(0.3, 50)["unrealized"].asNumber()));
  EXPECT_EQ(averaged.report(0.3, 50)["realized"], Value(20.0));
}

}  // namespace
}  // namespace tessaline::host
