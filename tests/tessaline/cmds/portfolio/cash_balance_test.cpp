// Buying power projections and the choice of account summary values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tessaline/cmds/portfolio/balance.h"
#include "tessaline/cmds/portfolio/cash.h"

namespace tessaline::cmds::portfolio {
namespace {

// Day figures are 4 times the funds and overnight figures twice. The buffer divides by 1.1, so
// what is held back is a tenth of the buffered figure: 90.91 plus 9.09 makes 100.
TEST(Cash, ProjectsAtEachMarginLevelAndKeepsATenthBack) {
  const BuyingPower power = buyingPower(100, 2'500'000);
  const Record record = cashRecord(power);
  EXPECT_EQ(record["available_funds"], Value(100.0));
  EXPECT_EQ(record["cash"]["available_day"], Value(400.0));
  EXPECT_EQ(record["cash"]["buffer_full"], Value(100 / 1.1));
  // Compared exactly, so the order of operations counts: multiply first, then divide.
  EXPECT_EQ(record["cash"]["buffer_day"], Value((100.0 * 4) / 1.1));
  EXPECT_EQ(record["net"]["net_overnight"], Value(5'000'000.0));
  EXPECT_EQ(record.keys(), (Words{"available_funds", "net_liquidation", "cash", "net"}));

  const Frame table = cashTable(power);
  EXPECT_EQ(table.cell(1, "Cash"), Value("$90.91"));
  EXPECT_EQ(table.cell(1, "Overnight"), Value("$181.82"));
  EXPECT_EQ(table.cell(1, "Day"), Value("$363.64"));
  EXPECT_EQ(table.cell(2, "Day"), Value("$10,000,000.00"));
  EXPECT_EQ(dollars(-1234.5), "$-1,234.50");
  EXPECT_EQ(dollars(0), "$0.00");
}

// Matches come out in the order of the summary, not of the words, and an entry hit by both avail
// and Av appears once. Text from the middle of a name selects nothing, while an empty word is the
// start of every name and selects all four.
TEST(Balance, SelectsByTheStartOfNamesInAnyCase) {
  const Record summary{{"AvailableFunds", 1.0},
                       {"BuyingPower", 2.0},
                       {"NetLiquidation", 3.0},
                       {"AvailableFunds-EUR", 4.0}};
  EXPECT_EQ(selectSummary(summary, {"availablefunds"}).keys(),
            (Words{"AvailableFunds", "AvailableFunds-EUR"}));
  EXPECT_EQ(selectSummary(summary, {"NET", "avail", "Av"}).keys(),
            (Words{"AvailableFunds", "NetLiquidation", "AvailableFunds-EUR"}));
  EXPECT_TRUE(selectSummary(summary, {"Funds", "Power"}).empty());
  EXPECT_EQ(selectSummary(summary, {""}).size(), 4u);
}

}  // namespace
}  // namespace tessaline::cmds::portfolio
