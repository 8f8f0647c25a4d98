/*
 * Checks how past quarters and the beat rate are worked out, then runs the earnings command on
 * recorded and on failing Yahoo replies. The rule tests go from a table to the list of reported
 * quarters, and from such a list to the counts of beats and misses, the same path that the
 * command's "quarterly" and "beat_rate" fields reflect. The command tests show that its sources
 * fail one by one and that an error is given when none has data.
 */
#include "tessaline/cmds/fundamentals/earnings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/number.h"
#include "support/log_capture.h"
#include "tessaline/cmds/fundamentals/yahoo_commands.h"

namespace tessaline::cmds::fundamentals::earnings_ops {
namespace {

using feeds::yahoo::Table;

// A quarter counts as reported when it has an actual figure, so June, with only an estimate, is
// dropped. Without an estimate, as in September, the estimate, difference and surprise are left
// out; with one, they are kept even when they are NaN, as in December. The December row can match
// only because Value treats NaN as equal to NaN, which plain doubles do not.
TEST(EarningsRules, KeepsReportedQuartersWithTheirSurprise) {
  Table table;
  table.addRow("2024-03-31 00:00:00", Record{{"epsActual", 1.53},
                                             {"epsEstimate", 1.5},
                                             {"epsDifference", 0.03},
                                             {"surprisePercent", 0.02}});
  table.addRow("2024-06-30", Record{{"epsActual", kNaN}, {"epsEstimate", 1.3}});
  table.addRow("2024-09-30", Record{{"epsActual", 1.64}, {"epsEstimate", kNaN}});
  table.addRow("2024-12-31", Record{{"epsActual", 2.4},
                                    {"epsEstimate", 2.35},
                                    {"epsDifference", kNaN},
                                    {"surprisePercent", kNaN}});
  const auto history = parseEarningsHistory(table);
  EXPECT_EQ(history, (List{Record{{"quarter_end", "2024-03-31"},
                                  {"eps_actual", 1.53},
                                  {"eps_estimate", 1.5},
                                  {"eps_difference", 0.03},
                                  {"eps_surprise_pct", 0.02}},
                           Record{{"quarter_end", "2024-09-30"}, {"eps_actual", 1.64}},
                           Record{{"quarter_end", "2024-12-31"},
                                  {"eps_actual", 2.4},
                                  {"eps_estimate", 2.35},
                                  {"eps_difference", kNaN},
                                  {"eps_surprise_pct", kNaN}}}))
      << Value(history);

  // Without the columns, an estimated quarter had neither difference nor surprise.
  Table bare;
  bare.addRow("2024-03-31", Record{{"epsActual", 1.0}, {"epsEstimate", 0.9}});
  // A missing surprise column gives 0.0, not NaN or a missing field, so such a quarter will later
  // count as neither a beat nor a miss.
  EXPECT_EQ(parseEarningsHistory(bare)[0]["eps_surprise_pct"], Value(0.0));
  bare.addRow("2024-06-30", Record{{"epsActual", "n/a"}});
  EXPECT_THROW(parseEarningsHistory(bare), std::exception);
}

TEST(EarningsRules, CountsBeatsAmongAllRows) {
  // Builds quarters with the given surprises, then adds some that have an actual figure but no
  // surprise field.
  const auto rows = [](std::vector<double> surprises, int without) {
    List out;
    for (const double surprise : surprises)
      out.emplace_back(Record{{"eps_surprise_pct", surprise}});
    for (int at = 0; at < without; ++at) out.emplace_back(Record{{"eps_actual", 1.0}});
    return out;
  };
  // No quarters at all gives null, which also avoids dividing by zero.
  EXPECT_TRUE(computeBeatRate({}).isNull());
  // The total takes in the row without a surprise, and a surprise of exactly 0 is neither beat nor
  // miss: 1 beat of 4 rows is 25 percent.
  EXPECT_EQ(
      computeBeatRate(rows({0.05, -0.02, 0}, 1)),
      Value(Record{
          {"eps_beat_count", 1}, {"eps_miss_count", 1}, {"eps_total", 4}, {"eps_beat_pct", 25.0}}));
  // One of 16 is 6.25 percent and gives 6.2, while 3 of 16 is 18.75 and gives 18.8: exact halves
  // go to the even digit, so ordinary rounding up would fail the first.
  EXPECT_EQ(computeBeatRate(rows({0.1}, 15))["eps_beat_pct"], Value(6.2));
  EXPECT_EQ(computeBeatRate(rows({0.1, 0.1, 0.1}, 13))["eps_beat_pct"], Value(18.8));
  EXPECT_EQ(computeBeatRate(rows({kNaN}, 0))["eps_beat_count"], Value(0));
}

using EarningsTest = testing::YahooCommands;

TEST_F(EarningsTest, ShowsTheNextReportAndThePastQuarters) {
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v10/finance/quoteSummary/AAPL",
                      "quoteSummary_AAPL_all_modules.json");
  const auto result = run("earnings ' aapl '");
  EXPECT_EQ(result.fields().keys(),
            (std::vector<std::string>{"symbol", "source", "as_of", "next_earnings_date",
                                      "next_eps_estimate", "next_revenue_estimate", "quarterly",
                                      "beat_rate"}));
  // This estimate is not the 1.60796 that the consensus command shows from the same recording; the
  // two come from different parts of the reply.
  EXPECT_EQ(result["next_eps_estimate"],
            Value(Record{{"avg", 1.61696}, {"low", 1.5}, {"high", 1.67}}));
  EXPECT_EQ(result["next_revenue_estimate"]["avg"], Value(94076168920.0));
  EXPECT_EQ(result["quarterly"].items().size(), 4u);
  EXPECT_EQ(result["beat_rate"]["eps_total"], Value(4));
}

TEST_F(EarningsTest, SaysWhenNothingWasFound) {
  yahoo.stub.on("GET", "/v10/finance/quoteSummary/AAPL", {.status = 429, .body = ""});
  support::LogCapture log;
  EXPECT_EQ(run("earnings AAPL"),
            Value(Record{{"symbol", "AAPL"}, {"error", "No earnings data available"}}));
  // Both sources are tried and logged under their own names, so the first failure does not stop
  // the second fetch.
  EXPECT_TRUE(log.has("[earnings] yahoo calendar failed: "));
  EXPECT_TRUE(log.has("[earnings] yahoo earnings_history failed: "));
}

}  // namespace
}  // namespace tessaline::cmds::fundamentals::earnings_ops
