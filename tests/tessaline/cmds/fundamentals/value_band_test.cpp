/*
 * Checks the value-band command, which ranks today's price-to-earnings and price-to-book ratios
 * among those of past days. The rules are tested without a network: fourQuarters builds a Raw
 * whose ratios can be worked out by hand, and computePePb turns it into a record that leaves out a
 * ratio it cannot tell. The ValueBandTest cases then run the typed command against a loopback
 * stub, to check its requests and its errors.
 */
#include "tessaline/cmds/fundamentals/value_band.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/calendar.h"
#include "base/files.h"
#include "base/number.h"
#include "support/log_capture.h"
#include "tessaline/cmds/fundamentals/yahoo_commands.h"

namespace tessaline::cmds::fundamentals::value_band_ops {
namespace {

using feeds::yahoo::Table;

TEST(ValueBandRules, RanksTodaysValueAmongTheSeries) {
  const std::vector<double> five = {1, 2, 3, 4, 5};
  // The rank is the share of values at or below the given one: 1, 2 and 3 of five make 60.
  // Counting the lower ones alone would give 40.
  EXPECT_EQ(percentile(five, 3), 60.0);
  EXPECT_EQ(percentile(five, 9), 100.0);
  EXPECT_EQ(percentile(five, 0), 0.0);
  // A gap in the series gives no rank, rather than one among the other four.
  EXPECT_EQ(percentile({1, 2, kNaN, 4, 5}, 3), std::nullopt);
  EXPECT_EQ(percentile(five, kNaN), std::nullopt);
}

/// Four quarters of net income 25 on 10 shares, equity 1000, and eight closes from the last
/// quarter's end on.
Raw fourQuarters() {
  Raw raw;
  // Newest first, and the cells below follow this order. Trailing earnings are 4 * 25 / 10 = 10 a
  // share; book value is 1000 / 10 = 100 a share in December and 900 / 10 = 90 in September.
  const std::vector<std::string> quarters = {"2024-12-31", "2024-09-30", "2024-06-30",
                                             "2024-03-31"};
  Table income;
  income.columns = quarters;
  income.rows = {"Net Income", "Diluted Average Shares"};
  income.cells = {{25, 25, 25, 25}, {10, 10, 10, 10}};
  raw.quarterlyFinancials = income;
  Table balance;
  balance.columns = quarters;
  balance.rows = {"Stockholders Equity"};
  balance.cells = {{1000, 900, 800, 700}};
  raw.quarterlyBalanceSheet = balance;
  // One day before the December quarter ends, so this close is measured against September's
  // figures.
  raw.history.addRow("2024-12-30", Record{{"Close", 99.0}});
  // Closes run from 100 to 107, one each calendar day.
  for (int day = 0; day < 8; ++day) {
    raw.history.addRow(isoDate(addDays(*makeDate(2024, 12, 31), day)),
                       Record{{"Close", 100.0 + day}});
  }
  raw.info = Record{{"forwardPE", 28.1234}};
  return raw;
}

TEST(ValueBandRules, BandsTrailingPeAndPbOverTheDays) {
  const auto result = computePePb(fourQuarters());
  EXPECT_EQ(result["current_price"], Value(107.0));
  // The eight closes over 10 give 10.0 to 10.7. 2024-12-30 is not among them, since just three
  // quarters had ended by September. The deviation divides by n - 1: the root of 0.42 / 7 is
  // 0.245, shown as 0.24, where dividing by 8 would show 0.23. The forward ratio is passed on
  // unrounded.
  EXPECT_EQ(result["pe"], Value(Record{{"current", 10.7},
                                       {"percentile_5yr", 100.0},
                                       {"min", 10.0},
                                       {"max", 10.7},
                                       {"median", 10.35},
                                       {"mean", 10.35},
                                       {"std", 0.24},
                                       {"forward_pe", 28.1234}}));
  // 2024-12-30 falls after the September quarter: its book value counts too.
  EXPECT_EQ(result["pb"]["min"], Value(1.0));
  // 99 / 90 = 1.1, from the day before the quarter's end.
  EXPECT_EQ(result["pb"]["max"], Value(1.1));
  EXPECT_EQ(result["pb"]["current"], Value(1.07));
}

TEST(ValueBandRules, LeavesOutWhatCannotBeTold) {
  auto raw = fourQuarters();
  // A text where a number is expected costs the PE part alone, with a log line; the PB part still
  // stands.
  raw.info = Record{{"forwardPE", "n/a"}, {"sharesOutstanding", 10}};
  support::LogCapture log;
  auto result = computePePb(raw);
  EXPECT_FALSE(result.contains("pe"));
  EXPECT_TRUE(result.contains("pb"));
  EXPECT_TRUE(log.has("[value-band] PE computation failed: "));

  // Three quarters make no trailing year, so PE goes, while PB needs just one balance sheet at a
  // time. Columns and cells are cut together to stay aligned.
  raw.quarterlyFinancials->columns.pop_back();
  for (auto& row : raw.quarterlyFinancials->cells) row.pop_back();
  raw.info = Record{};
  EXPECT_EQ(computePePb(raw).keys(), (std::vector<std::string>{"current_price", "pb"}));

  // Without an income statement, the summary's share count serves every quarter.
  raw.quarterlyFinancials.reset();
  // With neither diluted shares nor a share count in the summary, there is no book value per
  // share.
  EXPECT_FALSE(computePePb(raw).contains("pb"));
  raw.info = Record{{"sharesOutstanding", 10}};
  // 107 / (1000 / 10) = 1.07, the same as with the diluted shares.
  EXPECT_EQ(computePePb(raw)["pb"]["current"], Value(1.07));
}

using ValueBandTest = testing::YahooCommands;

TEST_F(ValueBandTest, StopsWithoutPriceHistory) {
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v8/finance/chart/SIX", "error_chart_unknown_symbol.json",
                      404);
  // The symbol is typed in lower case and asked for in upper case.
  const auto result = run("value-band six");
  EXPECT_EQ(result.fields().keys(),
            (std::vector<std::string>{"symbol", "source", "as_of", "error"}));
  EXPECT_EQ(result["error"], Value("No price history available"));
  // The price history is asked for first, and its failure ends the command before the statements
  // or the summary are requested.
  EXPECT_EQ(yahoo.stub.requests().size(), 1u);
  EXPECT_EQ(run("value-band"),
            Value(errorRecord("Symbol is required. Usage: value-band <symbol>")));
}

TEST_F(ValueBandTest, ReadsPricesStatementsAndSummary) {
  const auto income = support::samplePath("yahoo/timeseries_AAPL_financials_quarterly.json");
  const auto balance = support::samplePath("yahoo/timeseries_AAPL_balance_sheet_quarterly.json");
  if (!income || !balance) GTEST_SKIP() << "no recorded samples";
  // Both statements come from the same path, so the handler tells them apart by the first type in
  // the query: quarterlyTotalAssets means the balance sheet, and anything else gets the income
  // statement.
  yahoo.stub.on(
      "GET", "/ws/fundamentals-timeseries/v1/finance/timeseries/AAPL",
      [&](const support::StubRequest& request) {
        const auto type = request.queryValue("type").value_or("");
        return support::StubReply{
            .body = readFile(type.starts_with("quarterlyTotalAssets") ? *balance : *income)};
      });
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v8/finance/chart/AAPL",
                      "chart_AAPL_daily_dividend_and_split.json");
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v10/finance/quoteSummary/AAPL",
                      "quoteSummary_AAPL_all_modules.json");
  const auto result = run("value-band aapl");
  EXPECT_EQ(result["symbol"], Value("AAPL"));
  EXPECT_TRUE(result["current_price"].number());
  // One request for each statement.
  EXPECT_EQ(yahoo.requestsTo("/ws/fundamentals-timeseries/v1/finance/timeseries/AAPL").size(), 2u);
}

}  // namespace
}  // namespace tessaline::cmds::fundamentals::value_band_ops
