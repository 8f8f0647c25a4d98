// Order rows: what each order brings in or costs, the legs of combinations, the finished table
// and the event log.
#include "tessaline/cmds/portfolio/order_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/calendar.h"

namespace tessaline::cmds::portfolio {
namespace {

using ::testing::ElementsAre;

// Remaining equals the quantity, so the order counts as unfilled. The defaults describe an option
// with 100 units a contract; stocks and combinations pass an empty multiplier.
broker::Trade trade(std::string action, double quantity, double lmt, double aux,
                    std::string secType = "OPT", std::string multiplier = "100") {
  broker::Trade t;
  t.contract.symbol = "XYZ";
  t.contract.secType = std::move(secType);
  t.contract.multiplier = std::move(multiplier);
  t.order.orderId = 5;
  t.order.action = std::move(action);
  t.order.totalQuantity = Decimal::shortest(quantity);
  t.order.lmtPrice = Decimal::shortest(lmt);
  t.order.auxPrice = Decimal::shortest(aux);
  t.orderStatus.remaining = Decimal::shortest(quantity);
  t.log.push_back({Instant{}, "Submitted", ""});
  return t;
}

// Goes through the whole table because the amounts get their text form there. The single order is
// record 0, ahead of the totals row.
std::pair<std::string, std::string> figures(const broker::Trade& t, OrderContext context = {}) {
  const OrdersTable table = ordersTable({orderRow(t, context)});
  return {table.records[0]["lreturn"].asText(), table.records[0]["lcost"].asText()};
}

// The amount is quantity times price times multiplier: 2 sold at 1.50 bring in 300.00. A purchase
// at a negative price is a credit, so 10 at -0.50 land in the return column as 500.00.
TEST(OrderRow, ReturnOrCostOfEachOrder) {
  struct Case {
    broker::Trade trade;
    std::string lreturn, lcost;
  } cases[] = {
      {trade("SELL", 2, 1.50, 0), "300.00", "0.00"},
      {trade("BUY", 3, 2.00, 0), "0.00", "600.00"},
      {trade("BUY", 10, -0.50, 0), "500.00", "0.00"},
      // The trigger price prices a stop; an empty multiplier counts 1.
      {trade("BUY", 1000, 0, 101, "STK", ""), "0.00", "101,000.00"},
      {trade("BUY", 1, -0.50, 2.00), "-200.00", "0.00"},
      // Sales without any price pass: at market, at the midpoint, on the close.
      {trade("SELL", 1, 0, 0, "STK"), "0.00", "0.00"},
      // A combination may be sold for a debit.
      {trade("SELL", 1, -1.00, 0, "BAG", ""), "-1.00", "0.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(figures(c.trade), std::pair(c.lreturn, c.lcost)) << describe(c.trade.order);
  }
}

TEST(OrderRow, RefusesSalesAtANegativePriceAndUnknownActions) {
  // Returns an empty text when nothing is thrown, so a sale that is wrongly accepted fails the
  // comparison instead of passing unnoticed.
  const auto message = [](const broker::Trade& t) -> std::string {
    try {
      orderRow(t, {});
    } catch (const OrderCheckFailed& failure) {
      return failure.what();
    }
    return "";
  };
  EXPECT_EQ(message(trade("SELL", 1, -1.00, 0, "STK")),
            "How is your order trigger price negative? Order: Order(orderId=5, clientId=0, "
            "action='SELL', totalQuantity=1.0, orderType='LMT', lmtPrice=-1.0, tif='DAY')");
  // Actions are matched by case, so buy in small letters is refused like any unknown word.
  EXPECT_THAT(message(trade("buy", 1, 1, 0)),
              ::testing::StartsWith(
                  "How did you get a non-BUY AND non-SELL order action? Got: Order(orderId=5"));
}

// Reads side, date and strike from a padded option symbol, with the strike in thousandths:
// 00450000 is 450. With the flag set nothing is read, not even from a well-formed symbol, and
// names that only contain spaces or digits give an empty summary.
TEST(OrderRow, LegSummaries) {
  EXPECT_EQ(legSummary("SPY   250117C00450000", false), (LegSummary{"C", "2025-01-17", 450}));
  EXPECT_EQ(legSummary("AAPL  250117P00232500", false), (LegSummary{"P", "2025-01-17", 232.5}));
  EXPECT_EQ(legSummary("ES 250117C", true), LegSummary{});
  EXPECT_EQ(legSummary("SPY   250117C00450000", true), LegSummary{});
  for (const char* plain : {"AAPL", "BRK B", "ESH5 MAR 25", "", "  "}) {
    EXPECT_EQ(legSummary(plain, false), LegSummary{}) << plain;
  }
}

// A column is filled only where the legs agree. Both are calls of the same date, but the strikes
// 590 and 595 differ, so the strike stays blank.
TEST(OrderRow, CombinationTakesWhatItsLegsShare) {
  broker::Trade vertical = trade("BUY", 1, 2.00, 0, "BAG", "");
  OrderContext context;
  context.legsName = "SPY vertical";
  // The number beside each summary is the leg's multiplier. The two differ on purpose, so that
  // taking either one instead of the mean would show in the cost: 2.00 times 50.5 is 101.00.
  context.legs = {{{"C", "2025-01-17", 590}, 100}, {{"C", "2025-01-17", 595}, 1}};
  const OrdersTable table = ordersTable({orderRow(vertical, context)});
  const Value& row = table.records[0];
  EXPECT_EQ(row["PC"], Value("C"));
  EXPECT_EQ(row["date"], Value("2025-01-17"));
  EXPECT_EQ(row["strike"], Value(""));
  EXPECT_EQ(row["legs"], Value("SPY vertical"));
  EXPECT_EQ(row["occ"], Value(""));
  EXPECT_EQ(row["lcost"], Value("101.00"));  // the mean multiplier, 50.5

  // Without legs, a combination is priced with its own multiplier.
  EXPECT_EQ(figures(trade("BUY", 1, 2.00, 0, "BAG", "")).second, "2.00");
}

// The stock is passed first but the option comes out first, so the table sets its own order. The
// totals row follows the orders.
TEST(OrdersTable, SortsTotalsAndFormats) {
  broker::Trade stock = trade("BUY", 1500, 10, 0, "STK", "");
  stock.contract.symbol = "MSFT";
  stock.order.orderId = 8;
  stock.order.outsideRth = true;
  // Nothing remains, so the whole quantity counts as filled. The remaining column then stays blank
  // rather than showing 0, unlike the aux price, where a zero is written as 0.00.
  stock.orderStatus.remaining = Decimal::shortest(0.0);
  stock.orderStatus.clientId = 3;
  broker::Trade option = trade("SELL", 2, 1.5, 0);
  option.contract.symbol = "SPY";
  option.contract.localSymbol = "SPY   250117C00590000";
  option.order.orderId = 9;
  option.order.algoParams = {{"adaptivePriority", "Normal"}, {"x", "1"}};
  OrderContext optionFields;
  optionFields.optionFields = Record{{"PC", "C"}, {"date", "2025-01-17"}, {"strike", 590.0}};

  const OrdersTable table = ordersTable({orderRow(stock, {}), orderRow(option, optionFields)});
  ASSERT_EQ(table.records.size(), 3u);
  const Value& first = table.records[0];
  const Value& second = table.records[1];
  const Value& total = table.records[2];
  EXPECT_EQ(first["id"], Value(9));
  EXPECT_EQ(first["occ"], Value("SPY250117C00590000"));
  EXPECT_EQ(first["params"], Value("adaptivePriority=Normal, x=1"));
  EXPECT_EQ(first["lmt"], Value("1.50"));
  EXPECT_EQ(first["aux"], Value("0.00"));
  EXPECT_EQ(first["4-8"], Value(""));
  EXPECT_EQ(first["trail"], Value(""));
  EXPECT_EQ(second["id"], Value(8));
  EXPECT_EQ(second["qty"], Value("1,500"));
  EXPECT_EQ(second["filled"], Value("1,500"));
  EXPECT_EQ(second["rem"], Value(""));
  EXPECT_EQ(second["parentId"], Value(""));
  EXPECT_EQ(second["clientId"], Value("3"));
  EXPECT_EQ(second["4-8"], Value(true));
  EXPECT_EQ(total["id"], Value("Total"));
  // Returns and costs are summed separately and not set off against each other: 2 * 1.50 * 100 on
  // one side, 1500 * 10 on the other. Columns where a sum has no meaning stay blank.
  EXPECT_EQ(total["lreturn"], Value("300.00"));
  EXPECT_EQ(total["lcost"], Value("15,000.00"));
  EXPECT_EQ(total["qty"], Value(""));
  EXPECT_EQ(total["4-8"], Value(""));
  // The column order and count are part of the table's layout, so a field added to the rows has to
  // be counted here too.
  EXPECT_EQ(first.fields().keys().front(), "id");
  EXPECT_EQ(first.fields().size(), 26u);
}

// The time is printed in Eastern time with its offset: 1736953200 is 15:00 UTC, shown as
// 10:00:00-05:00. An em dash and a no-break space, written as escapes, separate the status from
// the message.
TEST(OrdersTable, EventLogLines) {
  broker::Trade stock = trade("BUY", 1, 10, 0, "STK", "");
  stock.log = {{fromEpochSeconds(1736953200), "Submitted", "accepted"}};
  const auto lines = eventLog(orderRow(stock, {}), stock);
  EXPECT_THAT(lines, ElementsAre("[5 :: XYZ :: ] EVENT LOG",
                                 "[5 :: XYZ :: ] 2025-01-15 10:00:00-05:00: Submitted \u2014\u00a0"
                                 "accepted"));
}

}  // namespace
}  // namespace tessaline::cmds::portfolio
