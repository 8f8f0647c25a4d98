/*
 * Checks how price bars are turned into a money flow report: a signed flow for each bar, totals
 * and an index, the strongest and latest bars, and half-hour buckets for the one-minute interval.
 * The bars helper builds input from high, low, close and volume, computeFlow makes a record from
 * it, and the tests read that record by key. The volumes are chosen so that flows can be worked
 * out by hand and so that rounding, missing values and 64-bit limits show. A last test covers how
 * a typed period picks its configuration.
 */
#include "tessaline/money_flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "base/number.h"

namespace tessaline::flow {
namespace {

using ::testing::ElementsAre;

// Bars a minute apart from 09:30 New York time on 2025-03-04, or at the given minutes.
std::vector<FlowBar> bars(std::vector<std::array<double, 4>> hlcv, std::vector<int> minutes = {}) {
  const auto zone = *findZone("America/New_York");
  std::vector<FlowBar> out;
  for (std::size_t i = 0; i < hlcv.size(); ++i) {
    // When minutes are given there must be one for each bar. They count from 09:30, so 105 means
    // 11:15.
    const int minute = minutes.empty() ? static_cast<int>(i) : minutes[i];
    const auto time = ZonedTime::at(
        *makeDate(2025, 3, 4), std::chrono::hours(9) + std::chrono::minutes(30 + minute), zone);
    // The input is ordered high, low, close, volume, but FlowBar takes the close first, hence the
    // index 2 in front.
    out.push_back({time, hlcv[i][2], hlcv[i][0], hlcv[i][1], hlcv[i][3]});
  }
  return out;
}

std::vector<double> flows(const Value& list) {
  std::vector<double> out;
  for (const auto& bar : list.items()) out.push_back(bar["flow"].asNumber());
  return out;
}

TEST(MoneyFlow, JudgesEachBarByItsCloseAgainstItsTypicalPrice) {
  const Record flow = computeFlow(bars({{12, 10, 11, 10}, {12, 10, 11.5, 10}}), "15m");
  const auto& recent = flow["recent_bars"];
  EXPECT_EQ(recent[0]["direction"], Value("outflow"));
  // The typical price is (12 + 10 + 11)/3 = 11. A close that merely equals it counts as outflow,
  // so the flow is -11 × 10.
  EXPECT_EQ(recent[0]["flow"], Value(-110.0));
  EXPECT_EQ(recent[1]["direction"], Value("inflow"));
  // The typical price is 11.1667 and the close of 11.5 lies above it; 111.67 is reported rounded
  // to 112.
  EXPECT_EQ(recent[1]["flow"], Value(112.0));
  EXPECT_EQ(recent[1]["time"], Value("2025-03-04 09:31:00-05:00"));
  EXPECT_EQ(flow["bar_stats"],
            Value(Record{
                {"total_bars", 2}, {"inflow_bars", 1}, {"outflow_bars", 1}, {"interval", "15m"}}));
  EXPECT_TRUE(flow["hourly_buckets"].isNull());
  EXPECT_EQ(flow["summary"]["inflow_bar_pct"], Value(50.0));
}

TEST(MoneyFlow, SumsTheTotalsAndTheIndex) {
  // Inflow bars close at the high (typical 10, so flow = 10 × volume); outflow bars at the low.
  const auto in = [](double volume) { return std::array<double, 4>{11, 8, 11, volume}; };
  const auto out = [](double volume) { return std::array<double, 4>{12, 9, 9, volume}; };
  const Record mixed = computeFlow(bars({in(10), in(20), out(10)}), "1h");
  EXPECT_EQ(mixed["summary"]["total_inflow"], Value(300.0));
  EXPECT_EQ(mixed["summary"]["total_outflow"], Value(100.0));
  // 300 of the 400 that moved in total came in, which is 75 percent.
  EXPECT_EQ(mixed["summary"]["money_flow_index"], Value(75.0));
  EXPECT_EQ(mixed["summary"]["ad_line_change"], Value(100.0));  // the first bar left out
  EXPECT_EQ(mixed["summary"]["inflow_bar_pct"], Value(66.7));
  EXPECT_EQ(mixed["flow_direction"], Value("net_inflow"));
  EXPECT_EQ(computeFlow(bars({in(1)}), "1d")["summary"]["money_flow_index"], Value(100.0));
  EXPECT_EQ(computeFlow(bars({out(1)}), "1d")["summary"]["money_flow_index"], Value(0.0));

  // Bars without volume have a direction but no flow. They count as neither inflow nor outflow
  // bars, and with no outflow the index is 100, although one bar is still listed under top_inflow.
  const Record idle = computeFlow(bars({in(0), out(0)}), "1d");
  EXPECT_EQ(idle["flow_direction"], Value("neutral"));
  EXPECT_EQ(idle["bar_stats"]["inflow_bars"], Value(0));
  EXPECT_EQ(idle["summary"]["money_flow_index"], Value(100.0));
  EXPECT_EQ(idle["top_inflow"].items().size(), 1u);
}

TEST(MoneyFlow, RanksTheStrongestBarsAndKeepsTheLatest) {
  std::vector<std::array<double, 4>> hlcv;
  for (const double volume : {1, 7, 3, 7, 2, 9, 4, 5, 6, 8, 10})
    hlcv.push_back({11, 8, 11, volume});
  hlcv.push_back({12, 9, 9, 2});
  hlcv.push_back({12, 9, 9, 5});
  const Record flow = computeFlow(bars(hlcv), "1d");
  // At most five bars are listed, largest first, and equal flows both keep their place. Outflows
  // are ranked by size too, so -50 comes before -20.
  EXPECT_THAT(flows(flow["top_inflow"]), ElementsAre(100, 90, 80, 70, 70));
  EXPECT_THAT(flows(flow["top_outflow"]), ElementsAre(-50, -20));
  EXPECT_EQ(flow["recent_bars"].items().size(), 10u);
  // Of 13 bars the last ten are kept in order of time, so the list begins with the fourth, whose
  // volume of 7 gives 70.
  EXPECT_EQ(flow["recent_bars"][0]["flow"], Value(70.0));
}

TEST(MoneyFlow, AVolumeThatIsNoNumberCountsAsNone) {
  const Record flow = computeFlow(bars({{11, 8, 11, NAN}, {11, 8, 11, 12.9}}), "1m");
  // The flow uses the full 12.9, while the volume shown is cut to 12.
  EXPECT_EQ(flow["summary"]["total_inflow"], Value(129.0));
  EXPECT_EQ(flow["recent_bars"][0]["volume"], Value(0));
  EXPECT_EQ(flow["recent_bars"][1]["volume"], Value(12));
}

TEST(MoneyFlow, AVolumeThatIsNoCountFailsTheBars) {
  // None of these can be a 64-bit count: two are infinite, 1e19 exceeds the limit of about
  // 9.22e18, and one is negative. One such bar fails the whole computation, even beside a good
  // one.
  for (const double volume : {double{INFINITY}, double{-INFINITY}, 1e19, -5.0}) {
    SCOPED_TRACE(volume);
    EXPECT_THROW(computeFlow(bars({{11, 8, 11, 1}, {11, 8, 11, volume}}), "1d"),
                 OutsideNumberError);
  }
  // Each fits, but not their sum in the half hour's bucket.
  const auto big = bars({{11, 8, 11, 0x1p62}, {11, 8, 11, 0x1p62}});
  // Two volumes of 2^62 add up to 2^63, one more than a signed 64-bit integer holds. Daily bars
  // get no buckets, so that sum is not taken for them.
  EXPECT_NO_THROW(computeFlow(big, "1d"));
  EXPECT_THROW(computeFlow(big, "1m"), OutsideNumberError);
}

TEST(FlowBuckets, GroupsBarsByHalfHourOfTheirClock) {
  const auto minuteBars =
      bars({{11, 8, 11, 1.6}, {11, 8, 11, 1.6}, {12, 9, 9, 1}, {11, 8, 11, 1}, {11, NAN, 11, 1}},
           {0, 15, 29, 30, 105});
  const Record flow = computeFlow(minuteBars, "1m");
  const auto& buckets = flow["hourly_buckets"].items();
  // The minutes 0, 15 and 29 share the 09:30 bucket, 30 opens 10:00, and 105 falls into 11:00. The
  // empty half hour at 10:30 gets no bucket.
  ASSERT_EQ(buckets.size(), 3u);
  EXPECT_EQ(buckets[0]["time"], Value("2025-03-04 09:30:00-05:00"));
  EXPECT_EQ(buckets[0]["total_bars"], Value(3));
  EXPECT_EQ(buckets[0]["inflow_bars"], Value(2));
  // Each volume is cut to a whole number before adding: 1 + 1 + 1, not 4.2. The inflow below still
  // uses 1.6 twice, 16 + 16.
  EXPECT_EQ(buckets[0]["total_volume"], Value(3));
  EXPECT_EQ(buckets[0]["inflow"], Value(32.0));
  EXPECT_EQ(buckets[0]["outflow"], Value(10.0));
  EXPECT_EQ(buckets[0]["net_flow"], Value(22.0));
  EXPECT_EQ(buckets[0]["dominant"], Value("inflow"));
  EXPECT_EQ(buckets[0]["high"], Value(12.0));
  EXPECT_EQ(buckets[1]["time"], Value("2025-03-04 10:00:00-05:00"));
  EXPECT_EQ(buckets[2]["time"], Value("2025-03-04 11:00:00-05:00"));
  // The only bar in this bucket has a NaN low, which must come out as null.
  EXPECT_TRUE(buckets[2]["low"].isNull());
  // The order of the keys is checked as well, not just their presence.
  EXPECT_EQ(buckets[2].fields().keys(),
            (std::vector<std::string>{"time", "inflow", "outflow", "inflow_bars", "outflow_bars",
                                      "total_bars", "total_volume", "avg_close", "high", "low",
                                      "net_flow", "dominant"}));
  // The case of the interval counts here: 1M is not 1m and gets no buckets.
  EXPECT_TRUE(computeFlow(minuteBars, "1M")["hourly_buckets"].isNull());
}

TEST(PeriodConfig, PicksByKeyThenByPrefix) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "1d"},      {"1W", "1w"},     {"1m", "1mo"}, {"1", "1d"},   {"2", "2d"},
      {"5", "5d"},     {"3", "3mo"},     {"6", "6mo"},  {"1wk", "1w"}, {"1month", "1mo"},
      {"1year", "1y"}, {"5m", "1d"},     {"10d", "1d"}, {"ytd", "1d"}, {"max", "1d"},
      {"   ", "1d"},   {" 3MO ", "3mo"},
  };
  // Blanks and case are ignored. A word may be the start of a key, as 3 is of 3mo, or begin with
  // one, as 1year does with 1y; words that fit neither way, such as 10d or max, fall back to 1d.
  for (const auto& [word, key] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(pickConfig(word).key, key);
  }
  // The key and the period it stands for can be spelled differently.
  EXPECT_EQ(pickConfig("1w").period, "1wk");
}

}  // namespace
}  // namespace tessaline::flow
