/*
 * Feeds hand-set quotes to the meters and checks their figures against sums worked by hand. The
 * meters carry state from one observation to the next, so the order of the calls decides the
 * expected values.
 */
#include "tessaline/host/quote_meters.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/number.h"

namespace tessaline::host {
namespace {

TEST(VwapMeter, WeighsTradesByTheVolumeBetweenTicks) {
  VwapMeter meter;
  broker::Ticker ticker;
  EXPECT_TRUE(std::isnan(meter.value()));
  ticker.last = 100;
  ticker.volume = 1000;
  meter.observe(ticker);
  EXPECT_EQ(meter.value(), 100);
  ticker.last = 110;
  ticker.volume = 1300;
  meter.observe(ticker);
  ticker.last = 90;
  ticker.volume = 1400;
  meter.observe(ticker);
  // The first tick has no earlier volume to subtract and weighs 1; the others weigh 1300 - 1000 =
  // 300 and 1400 - 1300 = 100.
  EXPECT_DOUBLE_EQ(meter.value(), (100 + 110 * 300 + 90 * 100) / 401.0);
  ticker.vwap = 104.5;
  meter.observe(ticker);
  EXPECT_EQ(meter.value(), 104.5);
}

TEST(VwapMeter, WeighsEachNewPriceOfAQuoteWithoutVolume) {
  VwapMeter meter;
  broker::Ticker index;
  for (const double last : {15.0, 15.0, 16.0, 17.0}) {
    index.last = last;
    meter.observe(index);
  }
  // The repeated 15 adds no weight; counted twice, it would pull the mean down to 15.75.
  EXPECT_DOUBLE_EQ(meter.value(), 16);
}

TEST(EmaMeter, FollowsThePriceAtTheSameRateWhateverTheTicks) {
  EmaMeter coarse;
  EmaMeter fine;
  const Instant start = fromEpochSeconds(1'700'000'000);
  coarse.observe(100, start);
  fine.observe(100, start);
  coarse.observe(110, start + std::chrono::seconds(120));
  for (int i = 1; i <= 120; ++i) fine.observe(110, start + std::chrono::seconds(i));
  // One time constant closes 1 - 1/e of the gap of 10, about 106.32, and 120 one-second decays
  // multiply to the same factor.
  EXPECT_NEAR(coarse[120], 100 + 10 * (1 - std::exp(-1.0)), 1e-9);
  EXPECT_NEAR(fine[120], coarse[120], 1e-9);
  EXPECT_LT(coarse[1800], coarse[300]);
  EXPECT_GE(coarse.durations.size(), 3u);
  EXPECT_THROW((void)coarse[7], std::out_of_range);
}

TEST(QuoteFlow, CountsTheWayThePriceWent) {
  QuoteFlow flow;
  broker::Ticker ticker;
  ticker.bidSize = 30;
  ticker.askSize = 10;
  for (const double last : {10.0, 10.5, 10.25, 10.75, 10.75}) {
    ticker.last = last;
    flow.observe(ticker);
  }
  const Value analysis = flow.analyze();
  // Five prices make four ticks, as the first has no predecessor; the unchanged 10.75 still
  // counts, so direction is (2 - 1) / 4.
  EXPECT_EQ(analysis["ticks"], Value(4));
  EXPECT_EQ(analysis["upticks"], Value(2));
  EXPECT_EQ(analysis["downticks"], Value(1));
  EXPECT_EQ(analysis["direction"], Value(0.25));
  EXPECT_EQ(analysis["imbalance"], Value(0.5));
}

}  // namespace
}  // namespace tessaline::host
