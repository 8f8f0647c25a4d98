// Suggested closing prices, from the account's own mark when there is no live quote.
#include "tessaline/host/closing_prices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/loop.h"
#include "tessaline/host/state.h"

namespace tessaline::host {
namespace {

using Orders = std::vector<SizedPrice>;

// Members are built in the order declared: the client and state take the loop's executor, and the
// state also takes the client and cache, so those must come first.
class ClosingPrices : public ::testing::Test {
 protected:
  support::TestLoop loop;
  broker::Client client{loop.executor()};
  Cache cache;
  State state{loop.executor(), client, cache};
  broker::Contract option = broker::Contract::option("SPY", "20250117", 590, "C");
};

TEST_F(ClosingPrices, SellsALongPositionAndBuysBackAShortOne) {
  option.conId = 7;
  option.multiplier = "100";
  // A long position gives a bare price, negative for a sale: 3.456 becomes -3.46. A short one
  // gives a list of orders with positive size, here 3 at 3.46. No price, or no position, gives an
  // empty list.
  EXPECT_EQ(orderPriceForContract(state, option, 2, 3.456), ClosingPrice(-3.46));
  EXPECT_EQ(orderPriceForContract(state, option, -3, 3.456), ClosingPrice(Orders{{3, 3.46}}));
  EXPECT_EQ(orderPriceForContract(state, option, -3, kNaN), ClosingPrice(Orders{}));
  EXPECT_EQ(orderPriceForContract(state, option, 0, 1.0), ClosingPrice(Orders{}));
}

TEST_F(ClosingPrices, ClosesASpreadLegByLeg) {
  option.multiplier = "100";
  broker::PortfolioItem longLeg{.contract = option, .position = 2, .marketPrice = 2.01};
  broker::PortfolioItem shortLeg = longLeg;
  shortLeg.contract.strike = 595;
  shortLeg.position = -2;
  shortLeg.marketPrice = 0.42;
  broker::PortfolioItem unpriced = longLeg;
  unpriced.marketPrice = kNaN;
  const Value closing = orderPriceForSpread(state, {longLeg, shortLeg, unpriced}, 0);
  // Each leg is position times price times multiplier: 2 x 2.01 x 100 = 402 and -2 x 0.42 x 100 =
  // -84, together 318. The leg priced NaN is left out, or it would make the net NaN.
  EXPECT_EQ(closing["net"], Value(318.0));
  ASSERT_EQ(closing["legs"].items().size(), 2u);
  EXPECT_EQ(closing["legs"][0]["amount"], Value(402.0));
  EXPECT_EQ(closing["legs"][1]["amount"], Value(-84.0));
  EXPECT_EQ(closing["equality"], Value(0));
}

}  // namespace
}  // namespace tessaline::host
