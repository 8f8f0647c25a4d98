/*
 * Checks the rules behind the consensus command, first as plain functions on hand-built tables,
 * then through the whole command against a stubbed Yahoo service. The rule tests pass a Table or
 * Record straight to a parser or compute function and compare the Value that comes back, so field
 * names matter as much as numbers. Missing data mostly gives null or a left-out field, while
 * figures that cannot be right throw. The fixture tests run a typed command line and look at the
 * merged record, the log and the number of requests.
 */
#include "tessaline/cmds/fundamentals/consensus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/number.h"
#include "support/log_capture.h"
#include "tessaline/cmds/fundamentals/yahoo_commands.h"

namespace tessaline::cmds::fundamentals::consensus_ops {
namespace {

using feeds::yahoo::Table;

/// Rows of strongBuy, buy, hold, sell, strongSell.
Table ratings(const std::vector<std::array<Value, 5>>& rows,
              std::array<const char*, 5> names = {"strongBuy", "buy", "hold", "sell",
                                                  "strongSell"}) {
  Table table;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    // The period is just the row's index as text, so row order alone says which period is current:
    // row 0 is the newest.
    Record cells{{"period", std::to_string(row)}};
    for (std::size_t at = 0; at < 5; ++at) {
      // A null name leaves that column out of the table altogether, which is a different case from
      // a column whose cell is null.
      if (names[at]) cells.set(names[at], rows[row][at]);
    }
    table.addRow(std::to_string(row), cells);
  }
  return table;
}

// Only row 0 is counted: 10 + 20 + 5 + 1 + 0 gives 36, and the second row of ones changes nothing.
// Ratings that are all zero, a null cell and a missing column each make the whole result null, but
// a NaN cell throws.
TEST(ConsensusRules, CountsTheCurrentPeriodsRatings) {
  const auto table = ratings({{10, 20, 5, 1, 0}, {1, 1, 1, 1, 1}});
  EXPECT_EQ(parseRatings(table), Value(Record{{"total_analysts", 36},
                                              {"strong_buy", 10},
                                              {"buy", 20},
                                              {"hold", 5},
                                              {"sell", 1},
                                              {"strong_sell", 0}}));
  EXPECT_TRUE(parseRatings(ratings({{0, 0, 0, 0, 0}})).isNull());
  EXPECT_TRUE(parseRatings(ratings({{nullptr, 1, 1, 1, 1}})).isNull());
  EXPECT_TRUE(
      parseRatings(ratings({{1, 1, 1, 1, 1}}, {"strongBuy", "buy", nullptr, "sell", "strongSell"}))
          .isNull());
  EXPECT_THROW(parseRatings(ratings({{kNaN, 1, 1, 1, 1}})), std::exception);
  // A count the service cannot mean fails the source rather than wrapping or going negative.
  for (const Value& hostile : {Value(1e30), Value(-5), Value(-5.0), Value(HUGE_VAL)}) {
    // The integer and the floating-point -5 are both tried because a Value can hold either kind;
    // 1e30 is finite but too large for 64 bits, and HUGE_VAL is infinite.
    EXPECT_THROW(parseRatings(ratings({{hostile, 1, 1, 1, 1}})), std::exception) << hostile;
  }
  // Fractions are cut, not rounded, so 2.7 becomes 2.
  EXPECT_EQ(parseRatings(ratings({{2.7, 1, 1, 1, 1}}))["strong_buy"], Value(2));
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  // Both cells are valid by themselves; it is adding the second to the largest 64-bit number that
  // overflows, so the sum has to be checked too.
  EXPECT_THROW(parseRatings(ratings({{kMost, 1, 0, 0, 0}})), OutsideNumberError);
}

// The score is (buys - sells) / (buys + sells), with the strong ratings weighing the same as the
// plain ones and holds left out. The first case gives (30 - 1) / 31 = 0.935 now and (26 - 3) / 29
// = 0.793 before, a change of 0.142. The prior period is the fourth row even when a fifth follows;
// with two rows it is the second. A change of 0.03 is still stable, and with nothing but holds the
// score is 0 instead of a division by zero.
TEST(ConsensusRules, TellsTheRatingDirectionAgainstTheFourthRow) {
  struct Case {
    std::vector<std::array<Value, 5>> rows;
    Value expected;
  };
  // Filler rows stand at the places that must not be compared: they score 0, so picking one of
  // them as the prior period would give another change.
  const std::array<Value, 5> filler{1, 1, 1, 1, 1};
  const std::vector<Case> cases = {
      {{{10, 20, 5, 1, 0}, filler, filler, {8, 18, 8, 2, 1}, filler},
       Record{{"direction", "upgrading"},
              {"net_score_current", 0.935},
              {"net_score_prior", 0.793},
              {"change", 0.142}}},
      {{{4, 10, 3, 4, 2}, {6, 12, 3, 2, 0}},
       Record{{"direction", "downgrading"},
              {"net_score_current", 0.4},
              {"net_score_prior", 0.8},
              {"change", -0.4}}},
      {{{13, 10, 4, 12, 5}, {4, 10, 6, 9, 2}},
       Record{{"direction", "stable"},
              {"net_score_current", 0.15},
              {"net_score_prior", 0.12},
              {"change", 0.03}}},
      {{{0, 0, 9, 0, 0}, {0, 0, 3, 0, 0}},
       Record{{"direction", "stable"},
              {"net_score_current", 0},
              {"net_score_prior", 0},
              {"change", 0.0}}},
      {{{1, 1, 1, 1, 1}}, nullptr},
      {{{1, 1, 1, 1, 1}, {1, kNaN, 1, 1, 1}}, nullptr},
  };
  // A single row has nothing to be compared with, and a NaN in the prior row makes the comparison
  // impossible; both give null here, although parseRatings throws on NaN.
  for (const auto& [rows, expected] : cases) {
    EXPECT_EQ(computeRatingDirection(ratings(rows)), expected) << expected;
  }
}

TEST(ConsensusRules, JoinsTheEpsRevisionsWithTheRatingDirection) {
  const auto trend = [](double current, double before30, double before90) {
    return Value(Record{
        {"0q", Record{{"current", current}, {"30daysago", before30}, {"90daysago", before90}}}});
  };
  const Value upgrading = Record{{"direction", "upgrading"}};
  EXPECT_EQ(computeRevisionDirection(trend(1.10, 1.05, 1.00), nullptr),
            (Record{{"overall", "rising"},
                    {"rating", "stable"},
                    {"eps", "upward"},
                    {"eps_30d_change_pct", 4.76},
                    {"eps_90d_change_pct", 10.0}}));
  // A rise of 3 percent over both spans is still too small to count as a revision.
  EXPECT_EQ(computeRevisionDirection(trend(1.03, 1.0, 1.0), nullptr)["eps"], Value("stable"));
  // A smaller loss is an upward revision.
  EXPECT_EQ(computeRevisionDirection(trend(-0.40, -0.45, -0.50), nullptr)["eps_90d_change_pct"],
            Value(20.0));
  // The estimate fell by 10 percent while the ratings improved, and opposite signs give "mixed"
  // instead of letting one side win.
  EXPECT_EQ(computeRevisionDirection(trend(0.90, 1.0, 1.0), upgrading)["overall"], Value("mixed"));
  // An older estimate of zero allows no percentage, so the 90-day field is left out of the record
  // instead of being infinite or null.
  EXPECT_EQ(computeRevisionDirection(trend(1.0, 1.0, 0.0), nullptr).keys(),
            (std::vector<std::string>{"overall", "rating", "eps", "eps_30d_change_pct"}));
  // With no "0q" row the yearly "0y" row is used, and the 90-day change alone, here 100 percent
  // up, is enough to set the direction.
  EXPECT_EQ(computeRevisionDirection(Record{{"0y", Record{{"current", 2.0}, {"90daysago", 1.0}}}},
                                     Record{{"direction", "downgrading"}})["overall"],
            Value("mixed"));
  EXPECT_EQ(computeRevisionDirection(nullptr, nullptr),
            (Record{{"overall", "flat"}, {"rating", "stable"}, {"eps", "stable"}}));
}

// Column names are lower-cased and empty cells dropped; a row with no cells left, such as "+1q",
// disappears. Passing true also leaves out the currency.
TEST(ConsensusRules, ParsesEstimateAndEarningsDateTables) {
  Table estimate;
  estimate.addRow("0q", Record{{"Avg", 1.5}, {"numberOfAnalysts", 27}, {"currency", "USD"}});
  estimate.addRow("+1q",
                  Record{{"Avg", kNaN}, {"numberOfAnalysts", nullptr}, {"currency", nullptr}});
  EXPECT_EQ(
      parseEstimateTable(estimate, false),
      (Record{{"0q", Record{{"avg", 1.5}, {"numberofanalysts", 27.0}, {"currency", "USD"}}}}));
  EXPECT_EQ(parseEstimateTable(estimate, true),
            (Record{{"0q", Record{{"avg", 1.5}, {"numberofanalysts", 27.0}}}}));

  Table dates;
  dates.addRow("2025-01-30 16:30:00-05:00",
               Record{{"EPS Estimate", 2.35}, {"Reported EPS", 2.4}, {"Surprise(%)", kNaN}});
  dates.addRow("2025-05-01 16:30:00-04:00", Record{{"EPS Estimate", 1.6}, {"Reported EPS", kNaN}});
  // The May row has no reported figure yet and is skipped, while a reported row with a NaN
  // surprise stays, with null in that field. Dates are cut to the day without shifting the time
  // zone.
  EXPECT_EQ(parseEarningsDates(dates), Value(List{Record{{"date", "2025-01-30"},
                                                         {"estimate_eps", 2.35},
                                                         {"reported_eps", 2.4},
                                                         {"surprise_pct", nullptr}}}));
  dates.addRow("2024-10-31", Record{{"Reported EPS", "n/a"}});
  // NaN means not reported, but text in a number column means the table was misread, so it throws
  // instead of skipping the row.
  EXPECT_THROW(parseEarningsDates(dates), std::exception);
}

using ConsensusTest = testing::YahooCommands;

TEST_F(ConsensusTest, GathersTheRecordedSources) {
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v10/finance/quoteSummary/AAPL",
                      "quoteSummary_AAPL_all_modules.json");
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v7/finance/quote", "quote_AAPL.json");
  support::LogCapture log;
  // The quotes keep the blanks inside one word, so the command itself has to trim and upper-case
  // the symbol.
  const auto result = run("consensus ' aapl '");
  EXPECT_EQ(result.fields().keys(),
            (std::vector<std::string>{"symbol", "source", "as_of", "analyst_ratings",
                                      "price_target", "eps_estimates", "revenue_estimates",
                                      "revision_trend", "revision_direction", "beat_miss_history",
                                      "valuation", "sector", "industry"}));
  EXPECT_EQ(result["symbol"], Value("AAPL"));
  EXPECT_EQ(result["analyst_ratings"]["total_analysts"], Value(46));
  EXPECT_TRUE(result["price_target"]["mean"].number());
  EXPECT_EQ(result["eps_estimates"]["0q"]["avg"], Value(1.60796));
  EXPECT_EQ(result["revision_trend"]["0q"]["30daysago"], Value(1.67117));
  // The current 1.60796 lies about 3.8 percent below the 1.67117 of 30 days ago, in line with a
  // downward revision.
  EXPECT_EQ(result["revision_direction"]["eps"], Value("downward"));
  EXPECT_EQ(result["valuation"]["dividend_yield_pct"], Value(0.41));
  // Without the earnings-dates service, the history stands in.
  EXPECT_FALSE(result["beat_miss_history"].items().empty());
  // The sections share their fetches: four summary requests serve the whole record, and a source
  // that fetched for itself would raise this number.
  EXPECT_EQ(yahoo.requestsTo("/v10/finance/quoteSummary/AAPL").size(), 4u);
}

TEST_F(ConsensusTest, FailsOnAnAnswerOfAnotherShape) {
  yahoo.stub.on("GET", "/v10/finance/quoteSummary/AAPL", {.body = R"({"unexpected":true})"});
  std::string said;
  // The mismatch may come back as an error record or leave the command as an exception; either
  // will do, as long as the message says the answer was not understood.
  try {
    said = run("consensus AAPL")["error"].str();
  } catch (const std::exception& failure) {
    said = failure.what();
  }
  EXPECT_THAT(said, ::testing::HasSubstr("was not understood"));
}

TEST_F(ConsensusTest, SaysWhenNothingWasFound) {
  yahoo.stub.on("GET", "/v10/finance/quoteSummary/NVDA", {.status = 429, .body = ""});
  support::LogCapture log;
  EXPECT_EQ(run("consensus nvda"),
            Value(Record{{"symbol", "NVDA"}, {"error", "No consensus data available"}}));
  // The user sees only the general error, so the log is the one place that tells why a source gave
  // nothing.
  EXPECT_TRUE(log.has("[consensus] yahoo info failed: yahoo is rate limiting"));
  EXPECT_EQ(run("consensus"), Value(errorRecord("Symbol is required. Usage: consensus <symbol>")));
}

}  // namespace
}  // namespace tessaline::cmds::fundamentals::consensus_ops
