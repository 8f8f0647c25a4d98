#include "broker/sim/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "broker/sim/market.h"
#include "support/sandbox.h"

namespace broker::sim {
namespace {

Date day() { return *makeDate(2025, 1, 15); }

TEST(Scenario, AFileDescribesItsOwnMarket) {
  support::TempDir dir;
  const auto file = dir.write("market.yaml", R"(
account: DU7
seed: 0
cash: 5000
instruments:
  - {symbol: XYZ, secType: STK, primaryExchange: NYSE, price: 50, close: 48, minTick: 0.01, depthRows: 0}
chains:
  - {symbol: XYZ, strikeStep: 2.5, strikesEachSide: 2, expirations: 2, greeks: false}
positions:
  - {symbol: XYZ, secType: STK, position: -20, avgCost: 55}
openOrders:
  - {symbol: XYZ, secType: STK, action: SELL, totalQuantity: 5, lmtPrice: 60, clientId: 4, orderId: 11}
  - {symbol: XYZ, secType: STK, action: BUY, totalQuantity: 5, orderType: STP, auxPrice: 65, clientId: 4, orderId: 12, parentId: 11}
rejections:
  - {symbol: XYZ, code: 201, message: "Order rejected - reason:closed"}
accountValues: {BuyingPower: "123.45"}
)");
  const Market market(loadScenario(file, day()), day());
  EXPECT_EQ(market.account(), "DU7");
  const auto stock = market.match(Contract::stock("XYZ"));
  ASSERT_EQ(stock.size(), 1u);
  EXPECT_EQ(market.quote(*stock.front()).bid, 49.99);

  const auto chains = market.chains("XYZ", 0);
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains.front().expirations, (std::vector<std::string>{"20250117", "20250124"}));
  EXPECT_EQ(chains.front().strikes, (std::vector<double>{45, 47.5, 50, 52.5, 55}));
  const auto call = market.match(Contract::option("XYZ", "20250117", 50, "C"));
  ASSERT_EQ(call.size(), 1u);
  EXPECT_FALSE(market.quote(*call.front()).greeks.has_value());

  ASSERT_EQ(market.positions().size(), 1u);
  EXPECT_EQ(market.positions().front().position, -20);
  // Short 20 from yesterday's close of 48 to today's 50.
  EXPECT_DOUBLE_EQ(market.pnlSingle(stock.front()->spec.contract.conId).dailyPnL, -40);
  const auto orders = market.liveOrders(4);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[1].order.parentId, 11);

  const auto values = market.accountValues();
  const auto power = std::ranges::find(values, "BuyingPower", &AccountValue::tag);
  ASSERT_NE(power, values.end());
  EXPECT_EQ(power->value, "123.45");
}

TEST(Scenario, ABrokenFileIsNamedInTheError) {
  support::TempDir dir;
  const struct {
    const char* content;
    const char* says;
  } cases[] = {
      {"instruments:\n  - {symbol: XYZ, price: -1}\n", "a positive price"},
      {"seed: 0\ntickMilliseconds: 0\n", "tickMilliseconds must be positive"},
      {"positions:\n  - {symbol: AAPL, position: 1, close: -3}\n", "close cannot be negative"},
  };
  for (const auto& [content, says] : cases) {
    const auto file = dir.write("bad.yaml", content);
    try {
      loadScenario(file, day());
      ADD_FAILURE() << "loaded " << content;
    } catch (const std::runtime_error& failure) {
      EXPECT_NE(std::string(failure.what()).find("bad.yaml: "), std::string::npos);
      EXPECT_NE(std::string(failure.what()).find(says), std::string::npos) << failure.what();
    }
  }
}

TEST(Scenario, BarsComeInEverySizeTheGatewayOffers) {
  Scenario scenario = builtinScenario(day());
  const Market market(scenario, day());
  const Listing& aapl = *market.match(Contract::stock("AAPL")).front();
  const char* intraday[] = {"1 secs",  "5 secs", "10 secs", "15 secs", "30 secs", "1 min",
                            "2 mins",  "3 mins", "5 mins",  "10 mins", "15 mins", "20 mins",
                            "30 mins", "1 hour", "2 hours", "3 hours", "4 hours", "8 hours"};
  for (const char* size : intraday) {
    const auto bars = market.bars(aapl, "2 D", size);
    ASSERT_FALSE(bars.empty()) << size;
    EXPECT_TRUE(std::holds_alternative<ZonedTime>(bars.front().date)) << size;
    EXPECT_LT(std::get<ZonedTime>(bars.front().date), std::get<ZonedTime>(bars.back().date))
        << size;
  }
  for (const char* size : {"1 day", "1 week", "1 month"}) {
    const auto bars = market.bars(aapl, "1 Y", size);
    ASSERT_GT(bars.size(), 1u) << size;
    EXPECT_TRUE(std::holds_alternative<Date>(bars.back().date)) << size;
    for (const auto& bar : bars) {
      EXPECT_LE(bar.low, std::min(bar.open, bar.close)) << size;
      EXPECT_GE(bar.high, std::max(bar.open, bar.close)) << size;
    }
  }
  EXPECT_THROW(market.bars(aapl, "1 D", "7 parsecs"), std::invalid_argument);
}

TEST(Scenario, FillsMovePositionsCashAndProfit) {
  Scenario scenario = builtinScenario(day());
  scenario.seed = 0;
  Market market(scenario, day());
  const Contract aapl = market.match(Contract::stock("AAPL")).front()->spec.contract;
  Order sell;
  sell.action = "SELL";
  sell.totalQuantity = Decimal(40);
  sell.orderType = "MKT";
  sell.orderId = 1;
  const auto placed = market.place(1, aapl, sell);
  ASSERT_EQ(placed.fills.size(), 1u);
  EXPECT_EQ(placed.fills.front().execution.price, 232.49);
  const auto single = market.pnlSingle(aapl.conId);
  EXPECT_EQ(single.position, 60);
  EXPECT_DOUBLE_EQ(single.realizedPnL, 40 * (232.49 - 210));
  // The hand-made resting order is no client's to cancel.
  EXPECT_TRUE(market.cancel(1, 0).empty());
}

}  // namespace
}  // namespace broker::sim
