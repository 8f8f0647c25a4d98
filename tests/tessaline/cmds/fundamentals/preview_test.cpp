/*
 * Checks the earnings preview from its parsing rules up to the preview command. The parsers reduce
 * Yahoo tables to small records: revisions become counts, growth becomes percentages, and the
 * history becomes a list of surprises in the form computeBeatRate takes. build then assembles the
 * final record from such parts and leaves out the sections that have no data. The last tests run
 * the command itself on recorded answers, including one for an unknown symbol.
 */
#include "tessaline/cmds/fundamentals/preview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/calendar.h"
#include "base/number.h"
#include "support/log_capture.h"
#include "tessaline/cmds/fundamentals/yahoo_commands.h"

namespace tessaline::cmds::fundamentals::preview_ops {
namespace {

using feeds::yahoo::Table;

TEST(PreviewRules, CountsBeatsAmongAllReportedQuarters) {
  // Wraps plain surprise values in the records that computeBeatRate reads.
  const auto rows = [](std::vector<Value> surprises) {
    List out;
    for (auto& surprise : surprises) out.emplace_back(Record{{"eps_surprise_pct", surprise}});
    return out;
  };
  // With no history there is no rate at all: the result is null, not a record of zeros.
  EXPECT_TRUE(computeBeatRate({}).isNull());
  // Above zero is a beat, below zero a miss. Zero and null are neither, but still count in the
  // total, so one beat among four gives 25.0.
  EXPECT_EQ(
      computeBeatRate(rows({0.05, -0.02, nullptr, 0.0})),
      Value(Record{
          {"eps_beat_count", 1}, {"eps_miss_count", 1}, {"eps_total", 4}, {"eps_beat_pct", 25.0}}));
  EXPECT_EQ(computeBeatRate(rows({0.1, 0.2, -0.1}))["eps_beat_pct"], Value(66.7));
  EXPECT_EQ(computeBeatRate(rows({0.1, nullptr}))["eps_beat_pct"], Value(50.0));
}

TEST(PreviewRules, ParsesRevisionGrowthAndHistoryTables) {
  Table revisions;
  // Counts are cut to whole numbers, so 2.9 becomes 2. Keys are lower-cased, and the Currency text
  // leaves no trace.
  revisions.addRow("0q",
                   Record{{"upLast7days", 3.0}, {"downLast30days", 2.9}, {"Currency", "USD"}});
  // A row without a single usable number disappears entirely, here the one for +1q.
  revisions.addRow("+1q", Record{{"upLast7days", kNaN}, {"downLast30days", nullptr}});
  EXPECT_EQ(parseEpsRevisions(revisions),
            (Record{{"0q", Record{{"uplast7days", 3}, {"downlast30days", 2}}}}));

  Table growth;
  // Fractions become percentages: 0.1234 gives 12.34. In the next row zero is kept as 0.0, while
  // NaN drops its key.
  growth.addRow("0q", Record{{"stockTrend", 0.1234}, {"indexTrend", -0.05}});
  growth.addRow("+1y", Record{{"stockTrend", 0}, {"indexTrend", kNaN}});
  EXPECT_EQ(parseGrowthEstimates(growth),
            (Record{{"0q", Record{{"stocktrend", 12.34}, {"indextrend", -5.0}}},
                    {"+1y", Record{{"stocktrend", 0.0}}}}));
  // Text in a trend column makes the whole parse fail. The row is added only now because the table
  // is used again and the comparison above needs it without this row.
  growth.addRow("LTG", Record{{"stockTrend", "n/a"}});
  EXPECT_THROW(parseGrowthEstimates(growth), std::exception);

  Table history;
  history.addRow("2024-03-31", Record{{"epsActual", 1.53}, {"surprisePercent", 0.05}});
  // No actual EPS means the quarter is left out, even though it has a surprise. The row after it
  // has an actual but no surprise and stays as null, so it still counts in the total of the beat
  // rate.
  history.addRow("2024-06-30", Record{{"epsActual", kNaN}, {"surprisePercent", 0.01}});
  history.addRow("2024-09-30", Record{{"epsActual", 1.6}, {"surprisePercent", kNaN}});
  EXPECT_EQ(parseEarningsHistory(history),
            (List{Record{{"eps_surprise_pct", 0.05}}, Record{{"eps_surprise_pct", nullptr}}}));
}

TEST(PreviewRules, BuildsFromTheQuarterOrElseTheCalendar) {
  // Counted from today in the local zone, so that days_until comes out as 3 whenever the test
  // runs.
  const auto inThreeDays = addDays(today(localZone()), 3);
  const Record raw{
      {"calendar", Record{{"next_earnings_date", isoDate(inThreeDays)},
                          {"earnings_date_obj", inThreeDays},
                          {"eps_avg", 0.0},
                          {"eps_high", 0.1},
                          {"eps_low", -0.1},
                          {"revenue_avg", 5e9},
                          {"revenue_high", 6e9},
                          {"revenue_low", 4e9}}},
      {"revenue_estimate_0q", Record{{"avg", 5.5e9}, {"high", 6e9}, {"growth", 0}}},
      {"eps_revisions", Record()},
  };
  const auto result = build("AAPL", raw);
  // The empty eps_revisions record produces no key in the result.
  EXPECT_EQ(result.keys(),
            (std::vector<std::string>{"symbol", "source", "as_of", "next_earnings_date",
                                      "days_until", "eps_estimate", "revenue_estimate"}));
  EXPECT_EQ(result["days_until"], Value(3));
  // No quarterly EPS estimate is given, so the calendar fills in, and its average of 0.0 counts as
  // a real figure.
  EXPECT_EQ(result["eps_estimate"], Value(Record{{"avg", 0.0}, {"low", -0.1}, {"high", 0.1}}));
  // The quarterly estimate replaces the calendar as a whole: the average is 5.5e9 and not 5e9, and
  // the missing low stays null instead of borrowing 4e9.
  EXPECT_EQ(result["revenue_estimate"],
            Value(Record{{"avg", 5.5e9}, {"low", nullptr}, {"high", 6e9}, {"growth_pct", 0.0}}));
}

using PreviewTest = testing::YahooCommands;

TEST_F(PreviewTest, PreparesForTheNextReportFromTheRecordedSummary) {
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v10/finance/quoteSummary/AAPL",
                      "quoteSummary_AAPL_all_modules.json");
  const auto result = run("preview aapl");
  EXPECT_EQ(result["symbol"], Value("AAPL"));
  EXPECT_THAT(result["next_earnings_date"].str(), ::testing::StartsWith("2025-0"));
  // The recorded date is fixed while today moves on, so only the type can be checked.
  EXPECT_TRUE(result["days_until"].is<std::int64_t>());
  EXPECT_EQ(result["eps_estimate"]["avg"], Value(1.60796));
  EXPECT_EQ(result["eps_estimate"]["growth_pct"], Value(5.1));
  EXPECT_EQ(result["eps_revisions"]["0q"]["downlast30days"], Value(20));
  EXPECT_EQ(result["growth_estimates"]["0q"]["indextrend"], Value(14.59));
  EXPECT_EQ(result["beat_rate"]["eps_total"], Value(4));
}

TEST_F(PreviewTest, SaysWhenNothingWasFound) {
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v10/finance/quoteSummary/NOPE",
                      "error_quoteSummary_unknown_symbol.json", 404);
  // A 404 for the symbol becomes a short record with just the symbol and the error.
  EXPECT_EQ(run("preview nope"),
            Value(Record{{"symbol", "NOPE"}, {"error", "No preview data available"}}));
  EXPECT_EQ(run("preview \"  \""),
            Value(errorRecord("Symbol is required. Usage: preview <symbol>")));
}

}  // namespace
}  // namespace tessaline::cmds::fundamentals::preview_ops
