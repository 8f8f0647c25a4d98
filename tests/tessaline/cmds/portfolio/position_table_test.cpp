// The finished positions table: totals, total return, weights, display texts, order and spreads.
#include "tessaline/cmds/portfolio/position_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessaline::cmds::portfolio {
namespace {

using ::testing::ElementsAre;

// Quantity, daily figure and Greeks are all 1, so a summed Greek counts the rows. pct is passed on
// its own and not derived from the two amounts, so a row can also lack a return.
PositionRow row(double marketValue, double totalCost, std::optional<double> pct,
                std::string type = "OPT") {
  PositionRow r;
  r.type = std::move(type);
  r.sym = "XYZ";
  r.conId = 1234567;
  r.position = 1;
  r.marketValue = marketValue;
  r.totalCost = totalCost;
  r.unrealizedPNL = marketValue - totalCost;
  r.dailyPNL = 1;
  r.pct = pct;
  r.delta = r.gamma = r.theta = r.vega = r.dollarValue = 1;
  return r;
}

const Value& cell(const Frame& frame, std::size_t at, std::string_view column) {
  return frame.cell(at, column);
}

TEST(TotalFrame, NothingWithoutRows) { EXPECT_FALSE(totalFrame({})); }

TEST(TotalFrame, StockOnlyKeepsThePlainSumOfReturns) {
  PositionRow stock = row(110, 100, 10, "STK");
  stock.gamma = stock.theta = stock.vega = 0;
  const Frame frame = *totalFrame({stock});
  ASSERT_EQ(frame.size(), 2u);
  // With gamma, theta and vega at zero, the lone stock's total is its own 10.00. The gain over the
  // mean of cost and value, used for options below, would give 10 / 105 = 9.52.
  EXPECT_EQ(cell(frame, 1, "%"), Value("10.00"));
  EXPECT_EQ(cell(frame, 0, "w%"), Value("10.00"));
  EXPECT_EQ(cell(frame, 1, "w%"), Value("10.00"));
}

// Total return is the gain over the mean of cost and value: 30 / ((200 + 230) / 2) = 30 / 215 =
// 13.95 %. A weight is the row's return times its share of the total cost, 10 * 100 / 200 = 5 and
// 20 * 100 / 200 = 10, and the last row adds the weights up.
TEST(TotalFrame, TotalReturnAndWeights) {
  const Frame frame = *totalFrame({row(110, 100, 10), row(120, 100, 20)});
  EXPECT_EQ(cell(frame, 2, "marketValue"), Value("230.00"));
  EXPECT_EQ(cell(frame, 2, "totalCost"), Value("200.00"));
  EXPECT_EQ(cell(frame, 2, "%"), Value("13.95"));
  EXPECT_EQ(cell(frame, 0, "w%"), Value("5.00"));
  EXPECT_EQ(cell(frame, 1, "w%"), Value("10.00"));
  EXPECT_EQ(cell(frame, 2, "w%"), Value("15.00"));
  EXPECT_EQ(frame.columns().back(), "w%");
}

TEST(TotalFrame, CreditGainShowsAsGain) {
  // Sold for 250, worth 200 to buy back: a gain of 20 % on the row and about 22 % in total.
  const Frame frame = *totalFrame({row(-200, -250, 20)});
  // Value and cost are both negative, so the mean counts by its size: 50 / 225 = 22.22, not
  // -22.22. The weight needs no such care, since -250 / -250 is 1.
  EXPECT_EQ(cell(frame, 1, "%"), Value("22.22"));
  EXPECT_EQ(cell(frame, 0, "w%"), Value("20.00"));
  EXPECT_EQ(cell(frame, 1, "w%"), Value("20.00"));
}

// 100 - 100 + 0 leaves a total cost of zero, which gives no shares, so the three rows and the
// total all show 0.00, even the row without a return.
TEST(TotalFrame, CostsThatCancelWeighNothing) {
  const Frame frame = *totalFrame({row(110, 100, 10), row(-90, -100, 10), row(1, 0, std::nullopt)});
  for (std::size_t at = 0; at < 4; ++at) EXPECT_EQ(cell(frame, at, "w%"), Value("0.00")) << at;
}

// The row without a return still adds its 100 to the total cost: 10 * 100 / 200 = 5.00. Were it
// left out, the first row would weigh 10.00.
TEST(TotalFrame, RowWithoutReturnHasNoWeight) {
  const Frame frame = *totalFrame({row(110, 100, 10), row(50, 100, std::nullopt)});
  EXPECT_EQ(cell(frame, 1, "%"), Value(""));
  EXPECT_EQ(cell(frame, 1, "w%"), Value(""));
  EXPECT_EQ(cell(frame, 2, "w%"), Value("5.00"));
}

TEST(TotalFrame, UnknownDailyFigureShowsButIsNotSummed) {
  PositionRow pending = row(1, 1, 1);
  pending.dailyPNL = -1;
  pending.dailyPending = true;
  PositionRow real = row(1, 1, 1);
  real.dailyPNL = -1;
  const Frame frame = *totalFrame({pending, real, row(1, 1, 1)});
  EXPECT_EQ(cell(frame, 0, "dailyPNL"), Value("-1.00"));
  // The pending -1 stays out, so the sum is -1 + 1 = 0.00. The second row holds the same -1 as a
  // real figure, so the flag alone tells them apart.
  EXPECT_EQ(cell(frame, 3, "dailyPNL"), Value("0.00"));

  // Before any figure has come the total has no day, rather than one of 0.00.
  PositionRow unsubscribed = row(1, 1, 1);
  unsubscribed.dailyPNL.reset();
  const Frame early = *totalFrame({pending, unsubscribed});
  EXPECT_EQ(cell(early, 2, "dailyPNL"), Value(""));
}

TEST(TotalFrame, AnUnknownGreekIsEmptyAndSoIsItsTotal) {
  PositionRow waiting = row(1, 1, 1);
  waiting.delta = waiting.dollarValue = kNaN;
  const Frame frame = *totalFrame({waiting, row(1, 1, 1)});
  EXPECT_TRUE(cell(frame, 0, "delta").isNull());
  // One unknown Greek makes its whole sum unknown, although the other row has a 1 to add. Gamma is
  // known on both rows and sums to a number, not to a text.
  EXPECT_TRUE(cell(frame, 2, "delta").isNull());
  EXPECT_TRUE(cell(frame, 2, "dollarValue").isNull());
  EXPECT_EQ(cell(frame, 2, "gamma"), Value(2.0));
}

TEST(TotalFrame, DisplayTexts) {
  PositionRow a = row(1234.5, 1, 1);
  a.position = 100;
  a.strike = 450;
  a.marketPrice = 2.5;
  PositionRow b = row(-1.0 / 3, 1, 1);
  b.position = 0.5;
  b.conId = 0;
  PositionRow c = row(1, 1, 1);
  c.position = -2;
  const Frame frame = *totalFrame({a, b, c});
  EXPECT_EQ(cell(frame, 0, "conId"), Value("1234567"));
  EXPECT_EQ(cell(frame, 1, "conId"), Value(""));
  EXPECT_EQ(cell(frame, 0, "position"), Value("100"));
  EXPECT_EQ(cell(frame, 1, "position"), Value("0.5"));
  EXPECT_EQ(cell(frame, 2, "position"), Value("-2"));
  EXPECT_EQ(cell(frame, 0, "marketValue"), Value("1,234.50"));
  EXPECT_EQ(cell(frame, 1, "marketValue"), Value("-0.33"));
  // Strike and market price stay numbers where they are known, unlike marketValue, which becomes
  // text. A missing strike is an empty text rather than a null.
  EXPECT_EQ(cell(frame, 0, "strike"), Value(450.0));
  EXPECT_EQ(cell(frame, 1, "strike"), Value(""));
  EXPECT_EQ(cell(frame, 0, "marketPrice"), Value(2.5));
  // The totals row: blank texts where the column is formatted, nothing where it is not.
  for (const char* blank :
       {"conId", "position", "unrealizedPNLPer", "strike", "averageCost", "marketPrice"}) {
    EXPECT_EQ(cell(frame, 3, blank), Value("")) << blank;
  }
  for (const char* none :
       {"type", "sym", "PC", "date", "exch", "closeOrder", "closeOrderValue", "closeOrderProfit"}) {
    EXPECT_TRUE(cell(frame, 3, none).isNull()) << none;
  }
  const List records = frame.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records.back().fields().size(), 25u);
}

TEST(TotalFrame, SpreadsAlsoSumUnitCostAndPrice) {
  PositionRow a = row(110, 100, 10);
  a.averageCost = 1.1;
  a.marketPrice = 0.7;
  PositionRow b = row(120, 100, 20);
  b.averageCost = -2.2;
  b.marketPrice = -0.1;
  const Frame frame = *totalFrame({a, b}, true, {3, 5});
  EXPECT_THAT(split(frame.render(), "\n"),
              ElementsAre(testing::_, testing::StartsWith("3 "), testing::StartsWith("5 "),
                          testing::StartsWith("Total ")));
  // The spread's total nets its legs, 1.1 - 2.2 and 0.7 - 0.1, where the plain table leaves both
  // cells blank.
  EXPECT_EQ(cell(frame, 2, "averageCost"), Value(-1.1));
  EXPECT_EQ(cell(frame, 2, "marketPrice"), Value(0.6));
  EXPECT_EQ(cell(frame, 2, "%"), Value("13.95"));
}

// Right and strike are set only along with an expiry, so a row without a date has none of the
// three, like a stock.
PositionRow dated(std::string sym, std::optional<std::string> date, std::string pc, double strike,
                  std::string type = "OPT") {
  PositionRow r = row(1, 1, 1, std::move(type));
  r.sym = std::move(sym);
  r.date = std::move(date);
  if (r.date) {
    r.PC = std::move(pc);
    r.strike = strike;
  }
  return r;
}

TEST(Positions, SortOptionsFirstThenBySymbolRightAndStrike) {
  std::vector<PositionRow> rows{
      dated("AAPL", std::nullopt, "", 0, "STK"), dated("SPY", "2025-01-17", "P", 580),
      dated("SPY", "2025-01-17", "C", 600),      dated("SPY", "2025-01-17", "C", 590),
      dated("AAA", "2025-01-24", "C", 1),        dated("AAA", std::nullopt, "", 0, "STK")};
  // Expiry counts before symbol: SPY of 17 January comes ahead of AAA of 24 January. Right counts
  // before strike, so the 580 put follows the 600 call.
  sortPositions(rows);
  std::vector<std::string> order;
  for (const auto& r : rows) {
    order.push_back(r.sym + " " + r.PC.value_or("-") + " " +
                    std::to_string(int(r.strike.value_or(0))));
  }
  EXPECT_THAT(order,
              ElementsAre("SPY C 590", "SPY C 600", "SPY P 580", "AAA C 1", "AAA - 0", "AAPL - 0"));
}

TEST(Positions, FindsSpreadsAmongOptionsOfOneSymbolAndExpiry) {
  const std::vector<PositionRow> rows{
      dated("SPY", "2025-01-17", "C", 590),       dated("SPY", "2025-01-17", "C", 595),
      dated("SPY", "2025-01-24", "C", 590),       dated("ES", "2025-01-17", "C", 1, "OPT"),
      dated("ES", "2025-01-17", "C", 2, "FOP"),   dated("AAPL", "2025-01-17", "C", 1),
      dated("AAPL", "2025-01-17", "P", 1),        dated("AAPL", "2025-01-17", "P", 2),
      dated("AAPL", "2025-01-17", "C", 3, "FOP"), dated("WAR", "2025-01-17", "C", 1, "WAR"),
      dated("WAR", "2025-01-17", "C", 2, "WAR"),  dated("SPY", std::nullopt, "", 0),
      dated("SPY", std::nullopt, "", 0),
  };
  // ES has one OPT and one FOP, which do not pair up, and neither warrants, undated rows nor the
  // single SPY leg of 24 January make a spread. Once a key is found, though, spreadRows() goes by
  // symbol and expiry alone: the AAPL legs include row 8, a FOP.
  const auto spreads = findSpreads(rows);
  ASSERT_EQ(spreads.size(), 2u);
  EXPECT_EQ(spreads[0], (SpreadKey{"AAPL", "2025-01-17"}));
  EXPECT_EQ(spreads[1], (SpreadKey{"SPY", "2025-01-17"}));
  // Each leg keeps its label in the whole table.
  EXPECT_THAT(spreadRows(rows, spreads[0]).labels, ElementsAre(5, 6, 7, 8));
  const SpreadLegs spy = spreadRows(rows, spreads[1]);
  EXPECT_THAT(spy.labels, ElementsAre(0, 1));
  EXPECT_EQ(spy.rows.size(), 2u);
}

}  // namespace
}  // namespace tessaline::cmds::portfolio
