/*
 * Checks the quarterly operating figures, first as plain rules and then through the operating
 * command. parsePeriods turns the period word into a number of quarters, and computeOperating
 * joins an income table with an optional balance table by quarter date. Both tables list the
 * newest quarter first, while the result runs from oldest to newest. A ratio that cannot be formed
 * is left out of its quarter, so the tests look at which keys are present as well as at the
 * numbers.
 */
#include "tessaline/cmds/fundamentals/operating.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/number.h"
#include "tessaline/cmds/fundamentals/yahoo_commands.h"

namespace tessaline::cmds::fundamentals::operating_ops {
namespace {

using feeds::yahoo::Table;

TEST(OperatingRules, ReadsThePeriodWord) {
  // Numbers are clamped to 1 to 20: p0 and p-5 give 1, p21 and p999 give 20. Anything that is not
  // p with a whole number gives the default of 4, including a bare 8.
  const std::vector<std::pair<std::string, int>> cases = {
      {"p8", 8},  {"P12", 12}, {"p08", 8},  {"p+3", 3},   {"p1", 1},    {"p20", 20},
      {"p0", 1},  {"p-5", 1},  {"p21", 20}, {"p999", 20}, {"p", 4},     {"8", 4},
      {"all", 4}, {"p2.5", 4}, {"p8x", 4},  {"", 4},      {" p 6 ", 6}, {"p1_0", 4}};
  for (const auto& [word, quarters] : cases) EXPECT_EQ(parsePeriods(word), quarters) << word;
}

/// Six quarters, newest first as the service lists them: revenue 100 to 110 a year later.
Table sixQuarters() {
  Table income;
  income.columns = {"2024-06-30", "2024-03-31", "2023-12-31",
                    "2023-09-30", "2023-06-30", "2023-03-31"};
  // "Revenue" is a decoy filled with 1.0: "Total Revenue" must win. There is no row of diluted
  // shares, so the EPS has to come from the basic ones.
  income.rows = {"Total Revenue", "Revenue", "Gross Profit", "Net Income", "Basic Average Shares"};
  // One inner list per row, in the order of the columns. The third column, 2023-12-31, has zero
  // revenue and zero shares to try the divisions.
  income.cells = {{120.0, 110.0, 0.0, 200.0, 90.0, 100.0},
                  {1.0, 1.0, 1.0, 1.0, 1.0, 1.0},
                  {30.0, 27.5, 5.0, 50.0, 20.0, 25.0},
                  {25.0, 25.0, 25.0, 25.0, 25.0, 25.0},
                  {10.0, 10.0, 0.0, 10.0, 10.0, 10.0}};
  return income;
}

TEST(OperatingRules, TakesTheOldestQuartersOldestFirst) {
  Table balance;
  // The balance table has no column for 2023-03-31, so that quarter gets no return on equity.
  balance.columns = {"2023-12-31", "2023-09-30", "2023-06-30"};
  balance.rows = {"Stockholders Equity", "Total Assets"};
  balance.cells = {{1000.0, -5.0, 1000.0}, {2000.0, 2000.0, 2000.0}};

  const auto four = computeOperating(sixQuarters(), balance, 4);
  EXPECT_EQ(four["periods"], Value(4));
  EXPECT_EQ(four["currency"], Value("USD million"));
  const auto& kpis = four["kpis"].items();
  EXPECT_EQ(kpis.front()["quarter"], Value("2023-03-31"));
  EXPECT_EQ(kpis.back()["quarter"], Value("2023-12-31"));
  // From the tables: 20 / 90 is 22.22 %, 25 / 90 is 27.78 %, 25 / 10 shares is 2.5, 25 / 1000
  // equity is 2.5 % and 25 / 2000 assets is 1.25 %. There is no yearly growth, as no quarter a
  // year earlier is listed.
  EXPECT_EQ(kpis[1], Value(Record{{"quarter", "2023-06-30"},
                                  {"revenue", 90.0},
                                  {"gross_profit", 20.0},
                                  {"gross_margin_pct", 22.22},
                                  {"net_income", 25.0},
                                  {"net_margin_pct", 27.78},
                                  {"eps_diluted", 2.5},
                                  {"roe_pct", 2.5},
                                  {"roa_pct", 1.25}}));
  // Zero revenue: no margins; zero shares: no EPS; negative equity: no ROE.
  EXPECT_EQ(kpis[3].fields().keys(),
            (std::vector<std::string>{"quarter", "revenue", "gross_profit", "net_income", "roe_pct",
                                      "roa_pct"}));
  // Equity is -5 in this quarter, but assets are 2000, so one return is missing and the other
  // stays.
  EXPECT_FALSE(kpis[2].fields().contains("roe_pct"));
  EXPECT_TRUE(kpis[2].fields().contains("roa_pct"));
  EXPECT_FALSE(kpis[0].fields().contains("roe_pct"));

  // Eight quarters are asked for and six exist, so all six come back. The missing balance table
  // only costs the two returns.
  const auto all = computeOperating(sixQuarters(), std::nullopt, 8);
  EXPECT_EQ(all["currency"], Value("USD million"));
  const auto& six = all["kpis"].items();
  ASSERT_EQ(six.size(), 6u);
  // Growth compares with the same quarter a year before: 110 against 100 gives 10.0, and 120
  // against 90 gives 33.33.
  EXPECT_EQ(six[4]["revenue_yoy_pct"], Value(10.0));
  EXPECT_EQ(six[5]["revenue_yoy_pct"], Value(33.33));
  // The quarter 2023-12-31 has no counterpart a year earlier in the table, so the key is absent.
  EXPECT_FALSE(six[3].fields().contains("revenue_yoy_pct"));

  // Without an income table the result is an error record, not an exception.
  EXPECT_EQ(computeOperating(std::nullopt, std::nullopt, 4),
            errorRecord("No quarterly financial data available"));
}

using OperatingTest = testing::YahooCommands;

TEST_F(OperatingTest, ShowsTheRecordedQuarters) {
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/ws/fundamentals-timeseries/v1/finance/timeseries/AAPL",
                      "timeseries_AAPL_financials_quarterly.json");
  const auto result = run("operating aapl p8");
  EXPECT_EQ(result.fields().keys(),
            (std::vector<std::string>{"symbol", "source", "as_of", "periods", "kpis", "currency",
                                      "is_quarterly"}));
  const auto& last = result["kpis"].items().back();
  EXPECT_EQ(last["quarter"], Value("2024-12-31"));
  EXPECT_TRUE(last["gross_margin_pct"].number());
  EXPECT_TRUE(last["eps_diluted"].number());
}

TEST_F(OperatingTest, SaysWhenThereIsNoStatement) {
  // The service answers normally here but with an empty result list, which must read as missing
  // data.
  yahoo.stub.on("GET", "/ws/fundamentals-timeseries/v1/finance/timeseries/NOPE",
                {.body = R"({"timeseries":{"result":[],"error":null}})"});
  // The as_of value cannot be written down beforehand, so it is taken from a second run.
  EXPECT_EQ(run("operating nope"),
            Value(Record{{"symbol", "NOPE"},
                         {"source", "yahoo"},
                         {"as_of", run("operating nope")["as_of"]},
                         {"error", "No quarterly financial data available"}}));
  EXPECT_EQ(run("operating"),
            Value(errorRecord("Symbol is required. Usage: operating <symbol> [periods]")));
}

}  // namespace
}  // namespace tessaline::cmds::fundamentals::operating_ops
