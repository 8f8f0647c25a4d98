// Position rows against figures worked out by hand.
#include "tessaline/cmds/portfolio/position_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "support/log_capture.h"

namespace tessaline::cmds::portfolio {
namespace {

using host::SizedPrice;

// Only options and futures options get a date, strike and right, so tests of other types start
// without them.
broker::Contract contract(std::string secType, std::string multiplier) {
  broker::Contract c;
  c.conId = 42;
  c.symbol = "XYZ";
  c.secType = std::move(secType);
  c.multiplier = std::move(multiplier);
  if (c.secType == "OPT" || c.secType == "FOP") {
    c.lastTradeDateOrContractMonth = "20250117";
    c.strike = 100;
    c.right = "C";
  }
  return c;
}

// The market figures are set to plain numbers so that a test only has to change the ones it is
// about. The default close is an empty list, meaning no closing order.
PositionSource source(std::string secType, std::string multiplier, double position,
                      double averageCost, host::ClosingPrice close = std::vector<SizedPrice>{}) {
  PositionSource s;
  s.item.contract = contract(std::move(secType), std::move(multiplier));
  s.item.position = position;
  s.item.averageCost = averageCost;
  s.item.marketPrice = 1;
  s.item.marketValue = 0;
  s.item.unrealizedPNL = 0;
  s.close = std::move(close);
  return s;
}

// The value is size times price times multiplier, and the profit is the value plus the signed
// cost, with the sign turned. Short 1 at a cost of 250, bought back for 120, gives -(120 - 250) =
// 130. The average cost already includes the multiplier.
TEST(PositionRow, ClosingOrderFigures) {
  using Orders = std::vector<SizedPrice>;
  // Each closing order counts with its own size, not with that of the position: against 2 held,
  // the first is worth 1 * -2.0 * 100 = -200 and is set against the cost of one unit, 150, for a
  // profit of 50.
  const Orders two{{1, -2.0}, {1, -2.5}};
  struct Case {
    double position, averageCost;
    std::string multiplier;
    host::ClosingPrice close;
    Value closeOrder;
    std::string value, profit;
  } cases[] = {
      {2, 250, "100", -3.5, -3.5, "-700.00", "200.00"},
      // A short position is bought back: the host answers with a positive size and price.
      {-1, 250, "100", Orders{{1, 1.2}}, "(1.0, 1.2)", "120.00", "130.00"},
      {1, 250, "100", -2.5, -2.5, "-250.00", "-0.00"},
      {2, 150, "100", two, "(1.0, -2.0) (1.0, -2.5)", "-200.00 -250.00", "50.00 100.00"},
      {-2, 150, "100", two, "(1.0, -2.0) (1.0, -2.5)", "-200.00 -250.00", "350.00 400.00"},
      {3, 10, "", -1234.5678, -1234.5678, "-3,703.70", "3,673.70"},
      {5, 10, "100", Orders{}, "", "", ""},
  };
  for (const auto& c : cases) {
    const PositionRow row =
        positionRow(source("STK", c.multiplier, c.position, c.averageCost, c.close));
    EXPECT_EQ(row.closeOrder, c.closeOrder) << c.value;
    EXPECT_EQ(row.closeOrderValue, c.value);
    EXPECT_EQ(row.closeOrderProfit, c.profit) << c.value;
  }
}

// The total cost keeps the sign of the position. The profit per unit divides by its size without
// the sign, so a gain of 100 on a short 4 stays +25. A flat position gives NaN rather than
// infinity.
TEST(PositionRow, CostAndProfitPerUnit) {
  const PositionRow shortRow = positionRow(source("STK", "", -4, 25));
  EXPECT_EQ(shortRow.totalCost, -100);
  PositionSource flat = source("STK", "", 0, 25);
  flat.item.unrealizedPNL = 100;
  const PositionRow zero = positionRow(flat);
  EXPECT_EQ(zero.totalCost, 0);
  EXPECT_TRUE(std::isnan(zero.unrealizedPNLPer));
  PositionSource losing = source("STK", "", -4, 25);
  losing.item.unrealizedPNL = 100;
  EXPECT_EQ(positionRow(losing).unrealizedPNLPer, 25.0);
}

// There are three states: no figure at all, one requested but still NaN, and a real one. The
// second shows -1.0, which can also be a true loss, so dailyPending is what tells them apart.
TEST(PositionRow, DailyFigureWhileUnknownAndOnceKnown) {
  PositionSource s = source("STK", "", 1, 1);
  EXPECT_FALSE(positionRow(s).dailyPNL);
  s.dailyPnL = kNaN;
  EXPECT_EQ(positionRow(s).dailyPNL, -1.0);
  EXPECT_TRUE(positionRow(s).dailyPending);
  s.dailyPnL = -1.0;
  EXPECT_EQ(positionRow(s).dailyPNL, -1.0);
  EXPECT_FALSE(positionRow(s).dailyPending);
}

// Exchange names are cut to three letters and shorter ones stay whole. A future's expiry does not
// fill the date column, which is kept for options.
TEST(PositionRow, IdentityColumns) {
  support::LogCapture log;
  PositionSource stock = source("STK", "", 5, 100);
  stock.item.contract.primaryExchange = "NASDAQ";
  stock.item.marketPrice = 110.12345;
  stock.digits = 2;
  const PositionRow row = positionRow(stock);
  EXPECT_EQ(row.exch, "NAS");
  EXPECT_EQ(row.marketPrice, 110.123);
  EXPECT_FALSE(row.PC || row.date || row.strike);

  PositionSource future = source("FUT", "50", 1, 5900);
  future.item.contract.lastTradeDateOrContractMonth = "202503";
  future.item.contract.primaryExchange = "CM";
  const PositionRow fut = positionRow(future);
  EXPECT_FALSE(fut.PC || fut.date || fut.strike);
  EXPECT_EQ(fut.exch, "CM");

  PositionSource option = source("OPT", "100", 1, 100);
  EXPECT_EQ(positionRow(option).date, "2025-01-17");
  // An unreadable date is logged and leaves only its own column empty. The strike and side are
  // still filled.
  option.item.contract.lastTradeDateOrContractMonth = "soon";
  const PositionRow undated = positionRow(option);
  EXPECT_FALSE(undated.date);
  EXPECT_EQ(undated.strike, 100);
  EXPECT_EQ(undated.PC, "C");
  EXPECT_TRUE(log.has("ERROR Row didn't have a good date? PortfolioItem(contract=Option("));
}

// Average cost is divided by the multiplier to compare with the price. For the short option that
// is 250 / 100 = 2.5 against 2.0, a gain of 20%, and both prices are shown negative.
TEST(PositionRow, ReturnUnitCostAndGreeksByType) {
  PositionSource stock = source("STK", "", 5, 100);
  stock.item.marketPrice = 110;
  const PositionRow s = positionRow(stock);
  EXPECT_EQ(s.pct, 10.0);
  EXPECT_EQ(s.averageCost, 100);
  EXPECT_EQ(s.delta, 5.0);
  EXPECT_EQ(s.gamma, 0.0);
  EXPECT_EQ(s.dollarValue, 550.0);

  PositionSource option = source("OPT", "100", -1, 250);
  option.item.marketPrice = 2.0;
  option.model = broker::OptionComputation{.delta = 0.3012345, .undPrice = 9.5};
  const PositionRow o = positionRow(option);
  EXPECT_DOUBLE_EQ(*o.pct, 20.0);
  EXPECT_EQ(o.averageCost, -2.5);
  EXPECT_EQ(o.marketPrice, -2.0);
  // The delta is rounded before it is used further: 0.3012345 * 100 * -1 becomes -30.12, and times
  // 9.5 that is -286.14. The unrounded delta would give -286.17.
  EXPECT_DOUBLE_EQ(o.delta, -30.12);
  EXPECT_TRUE(std::isnan(o.gamma));  // not sent by the model: unknown, never 0.0
  EXPECT_DOUBLE_EQ(o.dollarValue, -286.14);

  // Before its quote's model comes, an option's Greeks and money delta are all unknown.
  option.model.reset();
  const PositionRow early = positionRow(option);
  for (const double greek :
       {early.delta, early.gamma, early.theta, early.vega, early.dollarValue}) {
    EXPECT_TRUE(std::isnan(greek)) << greek;
  }

  // Without a multiplier, prices count 1 and Greeks 100; without undPrice, the option's price.
  PositionSource bare = source("OPT", "", 2, 1.5);
  bare.item.marketPrice = 2.0;
  bare.model = broker::OptionComputation{.delta = 0.5};
  const PositionRow b = positionRow(bare);
  EXPECT_DOUBLE_EQ(*b.pct, (2.0 - 1.5) / 1.5 * 100);
  EXPECT_EQ(b.averageCost, 1.5);
  EXPECT_EQ(b.delta, 100.0);
  EXPECT_EQ(b.dollarValue, 200.0);

  PositionSource future = source("FUT", "50", 1, 295000);
  future.item.marketPrice = 5920;
  const PositionRow f = positionRow(future);
  EXPECT_DOUBLE_EQ(*f.pct, (5920.0 * 50 - 295000) / 295000 * 100);
  EXPECT_EQ(f.averageCost, 5900);
  EXPECT_EQ(f.delta, 0.0);
  EXPECT_EQ(f.dollarValue, 0.0);

  // A zero cost leaves the return undefined, and NaN says so where a plain division would give
  // infinity.
  EXPECT_TRUE(std::isnan(*positionRow(source("STK", "", 5, 0)).pct));
  EXPECT_TRUE(std::isnan(*positionRow(source("OPT", "100", 5, 0)).pct));

  support::LogCapture log;
  // A combination has no return or unit cost at all, which is an empty field here and not NaN. The
  // price still takes the sign of the short position.
  const PositionRow bag = positionRow(source("BAG", "", -1, 10));
  EXPECT_FALSE(bag.pct || bag.averageCost);
  EXPECT_EQ(bag.marketPrice, -1.0);
  EXPECT_EQ(bag.delta, 0.0);
  EXPECT_TRUE(log.has("INFO available: PortfolioItem("));
}

// A sign taken as 0 for a flat position would wipe out the price and the cost. It counts as
// positive instead, so 90 against 100 still reads -10%, and only the delta drops to 0.
TEST(PositionRow, FlatPositionKeepsItsSigns) {
  PositionSource flat = source("STK", "", 0, 100);
  flat.item.marketPrice = 90;
  const PositionRow row = positionRow(flat);
  EXPECT_EQ(row.pct, -10.0);
  EXPECT_EQ(row.averageCost, 100);
  EXPECT_EQ(row.marketPrice, 90);
  EXPECT_EQ(row.delta, 0.0);
}

}  // namespace
}  // namespace tessaline::cmds::portfolio
