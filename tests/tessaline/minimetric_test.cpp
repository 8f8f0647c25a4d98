// Bars from trades and the streaming indicators, against sequences worked out by hand.
#include "tessaline/minimetric.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "base/error.h"

namespace tessaline {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Optional;

TEST(BarAggregator, OpensMergesAndFinishesBarsByTheTradesOwnTime) {
  BarAggregator bars(60);
  EXPECT_FALSE(bars.current());
  EXPECT_EQ(bars.update(10.0, 100.0), std::nullopt);
  EXPECT_EQ(bars.update(12.0, 110.0), std::nullopt);
  EXPECT_EQ(bars.update(9.0, 119.5), std::nullopt);
  // A trade at 120 belongs to the next minute, so this call hands back the bar that began at 60
  // and opens a new one with its own price.
  EXPECT_THAT(bars.update(11.0, 120.0), Optional(Bar{60, 10, 12, 9, 9}));
  EXPECT_EQ(bars.current(), (Bar{120, 11, 11, 11, 11}));
  EXPECT_EQ(bars.update(13.0, 115.0), std::nullopt);  // a late trade joins the bar in progress
  EXPECT_EQ(bars.current(), (Bar{120, 11, 13, 11, 13}));
  // The trade at 250 falls in the bar from 240. No trade fell between 180 and 240, and no filler
  // bar appears for that minute in the history.
  EXPECT_THAT(bars.update(14.0, 250.0), Optional(Bar{120, 11, 13, 11, 13}));
  EXPECT_THAT(bars.history(), ElementsAre(Bar{60, 10, 12, 9, 9}, Bar{120, 11, 13, 11, 13}));
  EXPECT_EQ(bars.current(), (Bar{240, 14, 14, 14, 14}));
}

TEST(BarAggregator, TruncatesTowardZeroAndBoundsItsHistory) {
  BarAggregator aligned(300, 60);
  EXPECT_EQ(aligned.barStart(100.0), 60);
  EXPECT_EQ(aligned.barStart(359.9), 60);
  EXPECT_EQ(aligned.barStart(360.0), 360);
  // The offset is 60, so 30 lies 30 before it; -30/300 truncates to 0 and the bar starts at 60,
  // after the trade. Likewise -90 in minute bars gives -60, where rounding down would give -120.
  EXPECT_EQ(aligned.barStart(30.0), 60);
  BarAggregator minute(60);
  EXPECT_EQ(minute.barStart(-30.0), 0);
  EXPECT_EQ(minute.barStart(-90.0), -60);

  BarAggregator two(60, 0, 2);
  // Four trades finish three bars, at 0, 60 and 120; with room for two, the oldest is dropped.
  for (int i = 0; i < 4; ++i) two.update(i, i * 60.0);
  ASSERT_EQ(two.history().size(), 2U);
  EXPECT_EQ(two.history().front().timestamp, 60);
  // With no room for history the finished bar is still returned and still kept as the last bar.
  BarAggregator none(60, 0, 0);
  none.update(1, 0);
  EXPECT_TRUE(none.update(2, 60));
  EXPECT_TRUE(none.history().empty());
  EXPECT_EQ(none.lastBar()->close, 1);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  BarAggregator odd(60);
  odd.update(nan, 0);
  odd.update(5, 1);
  // A NaN first price stays in the high even after a 5, while the close moves on.
  EXPECT_TRUE(std::isnan(odd.current()->high));
  EXPECT_EQ(odd.current()->close, 5);
  // A time that is not finite or is far too large must throw before the bar changes, which is why
  // the close is still 5 afterwards.
  EXPECT_THROW(odd.update(1, nan), CheckError);
  EXPECT_THROW(odd.update(1, INFINITY), CheckError);
  EXPECT_THROW(odd.update(1, 1e300), CheckError);
  EXPECT_EQ(odd.current()->close, 5);
  EXPECT_THROW(BarAggregator(0), CheckError);
  EXPECT_THROW(BarAggregator(60, 0, -1), CheckError);
}

// Takes the RSI by value, so a caller's own object keeps its state.
std::vector<double> feed(RSI rsi, std::vector<double> closes) {
  std::vector<double> values;
  for (const double close : closes) values.push_back(rsi.update(close));
  return values;
}

TEST(RSI, AveragesChangesThenSmoothsAndTreatsZeroAsAFirstClose) {
  EXPECT_THAT(feed(RSI::make(), {100, 101}), ElementsAre(50.0, 100.0));
  EXPECT_THAT(feed(RSI::make(), {100, 99}), ElementsAre(50.0, 0.0));
  EXPECT_THAT(feed(RSI::make(), {100, 101, 100}), ElementsAre(50.0, 100.0, 50.0));
  EXPECT_THAT(feed(RSI::make(), {10, 12, 11}).back(), DoubleNear(100 - 100.0 / 3, 1e-12));
  EXPECT_THAT(feed(RSI::make(), {100, 100}).back(), 100.0);
  // The first two changes average to a gain of 1 and a loss of 0. The third is smoothed in, (1 +
  // 0)/2 against (0 + 1)/2, which gives 50.
  EXPECT_THAT(feed(RSI::make(2), {10, 11, 12, 11}), ElementsAre(50.0, 100.0, 100.0, 50.0));
  EXPECT_THAT(feed(RSI::make(1), {10, 11, 11, 10}), ElementsAre(50.0, 100.0, 100.0, 0.0));

  RSI rsi = RSI::make();
  const auto values = feed(rsi, {10, 12, 0, 5, 6});
  // Gains of 2 against losses of 12 give 100 × 2/14. The close of 0 then counts as no previous
  // close, so the 5 yields 50 and adds no change; the step to 6 makes it 3 against 12, or 20.
  EXPECT_THAT(values[2], DoubleNear(100.0 / 7, 1e-12));
  EXPECT_EQ(values[3], 50.0);
  EXPECT_EQ(values[4], 20.0);
  EXPECT_THROW(RSI::make(0), CheckError);

  RSILive live;
  EXPECT_EQ(live.current(), 50.0);
  EXPECT_EQ(live.update(10), 50.0);
  EXPECT_EQ(live.update(12), 100.0);
}

TEST(ATR, StartsFromTheFirstRangeAndDividesByBarsSeen) {
  ATR atr = ATR::make();
  EXPECT_EQ(atr.update(10, 8, 9), 2.0);
  // The range reaches back to the previous close: 12 - 9 = 3, and (2 + 3)/2 = 2.5.
  EXPECT_EQ(atr.update(12, 11, 11.5), 2.5);
  ATR flat = ATR::make();
  EXPECT_EQ(flat.update(10, 10, 10), 0.0);
  // An average of zero is replaced by the new range, not averaged with it, yet the flat bar still
  // counts: next comes (2 × 2 + 1)/3.
  EXPECT_EQ(flat.update(12, 10, 11), 2.0);
  EXPECT_THAT(flat.update(12, 11, 11.5), DoubleNear(5.0 / 3, 1e-12));
  EXPECT_THROW(ATR::make(0), CheckError);

  ATRLive live;
  EXPECT_EQ(live.update(100), 0.0);
  EXPECT_EQ(live.update(101), 1.0);
  EXPECT_EQ(live.update(100.5), 1.0);
  // Three prices form the window. For 105 it is 102, 101, 105 with a range of 4, so (2 × 3 + 4)/4
  // = 2.5; then (2.5 × 4 + 4)/5 = 2.8.
  ATRLive window(20, 3);
  std::vector<double> values;
  for (const double price : {100, 102, 101, 105, 104}) values.push_back(window.update(price));
  EXPECT_THAT(values, ElementsAre(0, 2, 2.0, 2.5, DoubleNear(2.8, 1e-12)));
  EXPECT_THROW(ATRLive(20, 0), CheckError);
}

TEST(NineTurn, SignalsOnceWhenACountReachesItsThreshold) {
  NineTurn turn = NineTurn::make();
  EXPECT_EQ(turn.update(100), std::make_pair(false, false));
  std::vector<std::pair<bool, bool>> signals;
  for (int close = 99; close >= 87; --close) signals.push_back(turn.update(close));
  // Counting starts with the fifth close, the first that has one four before it, so the ninth
  // count comes at update 13. The tenth gives no second signal.
  EXPECT_EQ(signals[11], std::make_pair(true, false));  // update 13, close 88
  EXPECT_EQ(signals[12], std::make_pair(false, false));
  EXPECT_EQ(turn.buyCount, 10);
  EXPECT_EQ(
      turn.currentState(),
      (Record{
          {"buy_count", 10}, {"sell_count", 0}, {"buy_signal", false}, {"sell_signal", false}}));

  NineTurn shortHistory = NineTurn::make(9, 9, 4, 5);
  std::vector<std::int64_t> sells;
  for (const double close : {10, 11, 12, 13, 14, 15, 16, 15, 14})
    shortHistory.update(close), sells.push_back(shortHistory.sellCount);
  // The last close, 14, equals the one four before it, and the sell count still goes on to 5.
  EXPECT_THAT(sells, ElementsAre(0, 0, 0, 0, 1, 2, 3, 4, 5));
  shortHistory.update(13);
  EXPECT_EQ(shortHistory.buyCount, 1);
  EXPECT_EQ(shortHistory.sellCount, 0);

  // A count's first step is to 1, so a threshold of 0 is never met.
  NineTurn never = NineTurn::make(0);
  for (int close = 100; close > 80; --close) EXPECT_FALSE(never.update(close).first);
  // A history size of -1 is accepted and keeps no closes, so there is nothing to compare with and
  // no signal; -2 is refused.
  NineTurn forgetful = NineTurn::make(1, 1, 0, -1);
  for (int close = 100; close > 90; --close) EXPECT_FALSE(forgetful.update(close).first);
  EXPECT_TRUE(forgetful.closes().empty());
  forgetful.closeDiff = -1;
  EXPECT_THROW(forgetful.update(1), ValueError);
  EXPECT_THROW(NineTurn::make(9, 9, 4, -2), CheckError);
}

}  // namespace
}  // namespace tessaline
