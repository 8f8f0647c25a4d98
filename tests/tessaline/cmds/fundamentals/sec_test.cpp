/*
 * Checks how SEC filings become earnings records, first in small steps on statements built by
 * hand, then as whole reports from recorded samples. Rows are claimed by extractMetrics, which
 * puts money in millions under the period headings; compareFilingPeriods then adds the changes to
 * that same record, so extraction has to come first. The SampleService tests drive SecEarnings
 * through a client pointed at a loopback stub, and are skipped where the samples are absent. A
 * failure is expected as a record with an "error" field, not as an exception.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/files.h"
#include "sample_service.h"
#include "tessaline/cmds/fundamentals/secearnings.h"
#include "tessaline/cmds/fundamentals/secfigures.h"

namespace tessaline::cmds::fundamentals {
namespace {

using feeds::edgar::Period;
using feeds::edgar::PeriodMark;
using feeds::edgar::Statement;
using feeds::edgar::StatementRow;
using ::testing::HasSubstr;

TEST(SecWords, YearQuarterAndPeriodWords) {
  // Years run from 1900 to 2100, both ends included; the other words give nullopt.
  for (const auto& [word, year] :
       std::initializer_list<std::pair<const char*, std::optional<int>>>{{"2025", 2025},
                                                                         {"1900", 1900},
                                                                         {"2100", 2100},
                                                                         {"1899", std::nullopt},
                                                                         {"25", std::nullopt},
                                                                         {"Q1", std::nullopt},
                                                                         {"p8", std::nullopt},
                                                                         {"2025.0", std::nullopt},
                                                                         {"", std::nullopt}}) {
    EXPECT_EQ(parseYear(word), year) << word;
  }
  using Quarters = std::vector<int>;
  // Digits from 1 to 4 are taken as quarters in the order met, and other characters are passed
  // over. So "q1-q4" names two quarters and not a range, and "2025" gives {2, 2}: repeats are
  // kept, and a year has to be recognised by parseYear before a word is read as quarters.
  for (const auto& [word, quarters] :
       std::initializer_list<std::pair<const char*, Quarters>>{{"q1", {1}},
                                                               {"Q1", {1}},
                                                               {"q1q3", {1, 3}},
                                                               {"q1-q4", {1, 4}},
                                                               {"q12", {1, 2}},
                                                               {"q5", {}},
                                                               {"", {}},
                                                               {"2025", {2, 2}}}) {
    EXPECT_EQ(parseQuarters(word), quarters) << word;
  }
  // nullopt means no limit, which "all" and "P0" ask for, while an empty word means one period. A
  // word that cannot be read falls back to 4 instead of failing. "p00" is read as the number 0 and
  // is not the same as "P0".
  for (const auto& [word, periods] :
       std::initializer_list<std::pair<const char*, std::optional<std::int64_t>>>{
           {"", 1},
           {"p1", 1},
           {"P8", 8},
           {"8", 8},
           {"all", std::nullopt},
           {"P0", std::nullopt},
           {"p00", 0},
           {"p", 4},
           {"pall", 4},
           {"x", 4}}) {
    EXPECT_EQ(parsePeriods(word), periods) << word;
  }
}

// Two fiscal years, newest first. A row's cells belong to the periods by position: {10e9, 9e9} is
// 10e9 for 2024 and 9e9 for 2023.
Statement twoYears(std::vector<StatementRow> rows) {
  Statement statement;
  statement.periods = {{.heading = "2024-12-31 (FY)", .fiscalYear = 2024},
                       {.heading = "2023-12-31 (FY)", .fiscalYear = 2023}};
  statement.rows = std::move(rows);
  return statement;
}

TEST(SecMetrics, KeywordsClaimTheFirstRowWithAmounts) {
  // "Cost of revenue" does not become Revenue although it holds the word, so "Net sales" is the
  // row that does. The line break in the operating income label counts as a space. The "Diluted"
  // row has to be recognised by its concept name, since its label says nothing of earnings per
  // share.
  const auto metrics = extractMetrics(twoYears({
      {.label = "Revenues"},  // a heading without amounts claims nothing
      {.label = "Cost of revenue", .cells = {4e9, 3e9}},
      {.label = "Net sales", .cells = {10e9, 9e9}},
      {.label = "Operating\nincome", .cells = {2.5e9, 2e9}},
      {.label = "Net income attributable to Steps Inc.", .cells = {2e9, 1.8e9}},
      {.label = "Diluted", .conceptName = "us-gaap_EarningsPerShareDiluted", .cells = {1.25, 1.1}},
  }));
  // Operating Margin is no row of the statement: it is worked out from two other metrics and comes
  // last.
  EXPECT_EQ(metrics.keys(), (std::vector<std::string>{"Revenue", "Operating Income", "Net Income",
                                                      "EPS", "Operating Margin"}));
  // Money is given in millions: 10e9 becomes 10000.
  EXPECT_EQ(metrics["Revenue"]["values"]["2024-12-31 (FY)"], Value(10000.0));
  // "eps" inside "Steps" is no EPS, so the net income line is scaled like any money line.
  EXPECT_EQ(metrics["Net Income"]["values"]["2024-12-31 (FY)"], Value(2000.0));
  // Per-share amounts stay unscaled.
  EXPECT_EQ(metrics["EPS"]["values"]["2023-12-31 (FY)"], Value(1.1));
  // 2.5e9 / 10e9 = 0.25, a fraction and not a percentage. The is_ratio mark tells it from the
  // amounts in millions.
  EXPECT_EQ(metrics["Operating Margin"]["values"]["2024-12-31 (FY)"], Value(0.25));
  EXPECT_EQ(metrics["Operating Margin"]["is_ratio"], Value(true));
  // One period column gives its metrics, and no comparisons.
  Statement one = twoYears(
      {{.label = "Revenue", .cells = {8e9}}, {.label = "Operating income", .cells = {2e9}}});
  // Brings the periods in line with the single cell of each row.
  one.periods.resize(1);
  auto single = extractMetrics(one);
  compareFilingPeriods(single, one);
  // The whole record is compared, so even an empty yoy field would fail here.
  EXPECT_EQ(single["Revenue"], Value(Record{{"values", Record{{"2024-12-31 (FY)", 8000.0}}}}));
  EXPECT_EQ(single["Operating Margin"]["values"]["2024-12-31 (FY)"], Value(0.25));
  EXPECT_FALSE(single["Revenue"].fields().contains("yoy"));
  // The rows still have cells, but no heading is left to file them under.
  one.periods.clear();
  EXPECT_TRUE(extractMetrics(one).empty());
}

TEST(SecMetrics, ComparisonsOnBothRoads) {
  Statement quarterly;
  // The quarter and the year to date share an end date and stand side by side, so neither the date
  // nor the position of a column is enough to find its prior; the mark has to agree as well.
  for (const auto& [heading, year, mark, quarter] :
       {std::tuple{"2025-06-28 (Q3)", 2025, PeriodMark::quarter, 3},
        std::tuple{"2025-06-28 (YTD)", 2025, PeriodMark::yearToDate, 0},
        std::tuple{"2024-06-29 (Q3)", 2024, PeriodMark::quarter, 3},
        std::tuple{"2024-06-29 (YTD)", 2024, PeriodMark::yearToDate, 0}}) {
    quarterly.periods.push_back(
        {.heading = heading, .fiscalYear = year, .mark = mark, .quarter = quarter});
  }
  quarterly.rows = {{.label = "Revenue", .cells = {110e6, 300e6, 100e6, -600e6}},
                    {.label = "Operating income", .cells = {55e6, 30e6, 25e6, 60e6}}};
  auto metrics = extractMetrics(quarterly);
  compareFilingPeriods(metrics, quarterly);
  // A quarter is compared with last year's quarter, the year to date with last year's.
  const auto& yoy = metrics["Revenue"]["yoy"];
  EXPECT_EQ(yoy["2025-06-28 (Q3)"]["prior_period"], Value("2024-06-29 (Q3)"));
  // (110 - 100) / 100 = 0.1, a fraction of the prior.
  EXPECT_DOUBLE_EQ(yoy["2025-06-28 (Q3)"]["value"].asNumber(), 0.1);
  // (300 - (-600)) / -600 = -1.5. Dividing by the absolute value would give +1.5, so a rise from a
  // loss shows here as a negative change.
  EXPECT_DOUBLE_EQ(yoy["2025-06-28 (YTD)"]["value"].asNumber(),
                   -1.5);  // the divisor keeps its sign
  // These columns are a year apart, so none holds the quarter before another.
  EXPECT_FALSE(metrics["Revenue"].fields().contains("qoq"));
  // A ratio changes by difference, not by proportion: the margin goes from 25 / 100 = 0.25 to 55 /
  // 110 = 0.5, a change of 0.25, where a relative change would be 1.0.
  EXPECT_DOUBLE_EQ(metrics["Operating Margin"]["yoy"]["2025-06-28 (Q3)"]["value"].asNumber(), 0.25);

  const Record values{
      {"Q2 2025", 5.0}, {"Q1 2025", 4.0}, {"Q4 2024", 0.0}, {"Q3 2024", 2.0}, {"Q2 2024", 4.0}};
  Record trend{{"Revenue", Record{{"values", values}}}};
  // Five quarters, newest first, are just enough for one yearly comparison. For Q2 2025 both
  // priors, Q1 2025 and Q2 2024, are 4.0, hence (5 - 4) / 4 = 0.25 twice below.
  compareConsecutive(trend, {"Q2 2025", "Q1 2025", "Q4 2024", "Q3 2024", "Q2 2024"});
  EXPECT_DOUBLE_EQ(trend["Revenue"]["qoq"]["Q2 2025"]["value"].asNumber(), 0.25);
  EXPECT_DOUBLE_EQ(trend["Revenue"]["yoy"]["Q2 2025"]["value"].asNumber(), 0.25);
  // A 0 is refused as a prior but not as the current value: (0 - 2) / 2 = -1.
  EXPECT_DOUBLE_EQ(trend["Revenue"]["qoq"]["Q4 2024"]["value"].asNumber(), -1.0);
  EXPECT_FALSE(
      trend["Revenue"]["qoq"].fields().contains("Q1 2025"));  // a prior of 0 compares with nothing
}

TEST(SecMetrics, DisplayPeriodsFilterAndCut) {
  const std::vector<std::string> all = {"Q2 2025", "Q1 2025", "Q4 2024", "Q3 2024", "Q2 2024"};
  using Texts = std::vector<std::string>;
  // A positive limit keeps that many from the front, where the newest are.
  EXPECT_EQ(displayPeriods(all, std::nullopt, {}, 2), (Texts{"Q2 2025", "Q1 2025"}));
  // A negative limit drops that many from the old end: 5 - 3 leaves 2.
  EXPECT_EQ(displayPeriods(all, std::nullopt, {}, -3), (Texts{"Q2 2025", "Q1 2025"}));
  // Dropping more than there are leaves an empty list, not an error.
  EXPECT_EQ(displayPeriods(all, std::nullopt, {}, -9), Texts{});
  EXPECT_EQ(displayPeriods(all, std::nullopt, {}, std::nullopt), all);
  // A limit of 0 cuts nothing. The answer keeps the order of the full list, not that of the wanted
  // quarters {2, 4}.
  EXPECT_EQ(displayPeriods(all, 2024, {2, 4}, 0), (Texts{"Q4 2024", "Q2 2024"}));
}

TEST(SecSegments, FourthQuarterIsTheYearLessThreeQuarters) {
  using Column = std::vector<std::pair<std::string, double>>;
  const Column q = {{"Americas", 10.0}, {"Cost of sales - Products", 4.0}};
  const auto derived = deriveFourthQuarter(
      {q, q, q}, {{"Americas", 45.5}, {"Cost of sales - Products", 13.0}, {"Europe", 9.0}});
  // 45.5 - 3 * 10 = 15.5; the figures are taken as they come, with no scaling to millions at this
  // step.
  EXPECT_EQ(derived["revenue"]["Americas"]["values"]["Q4"], Value(15.5));
  // 13 - 3 * 4 = 1. The cost label sends this line to its own group, away from revenue.
  EXPECT_EQ(derived["cost"]["Cost of sales - Products"]["values"]["Q4"], Value(1.0));
  // Europe has a figure for the year but none for the quarters. Counting those as zero would pass
  // off the whole year's 9.0 as the fourth quarter.
  EXPECT_FALSE(derived["revenue"].fields().contains("Europe"));
  // A quarter that could not be read leaves no fourth quarter at all.
  EXPECT_TRUE(deriveFourthQuarter({q, {}, q}, q).empty());

  Statement statement = twoYears({
      {.label = "Net sales - Products",
       .conceptName = "us-gaap_Revenues",
       .axis = "ProductOrServiceAxis",
       .cells = {1e6, 2e6}},
      {.label = "Cost - Products",
       .conceptName = "us-gaap_CostOfRevenue",
       .axis = "srt_ProductOrServiceAxis",
       .cells = {3e6, 4e6}},
      {.label = "Plain", .conceptName = "us-gaap_Revenues", .cells = {5e6, 6e6}},
  });
  const auto segments = segmentsByMetric(statement);
  // The cost row lands under "cost" although its concept name also contains "Revenue".
  EXPECT_EQ(segments.keys(), (std::vector<std::string>{"revenue", "cost"}));
  // Segment figures are in millions too: 4e6 becomes 4.0.
  EXPECT_EQ(segments["cost"]["Cost - Products"]["values"]["2023-12-31 (FY)"], Value(4.0));
}

TEST_F(SampleService, FiscalYearFromTheAnnualReport) {
  // Quarter 4 of a year is answered from the 10-K, so the figures are those of the full year and
  // the heading says FY, not Q4.
  const auto result = SecEarnings(client, "AAPL").singlePeriod(2023, {4});
  ASSERT_FALSE(result.fields().contains("error")) << result;
  EXPECT_EQ(result["periods"][0], Value("2023-09-30 (FY)"));
  const auto& consolidated = result["consolidated"];
  EXPECT_EQ(consolidated["Revenue"]["values"]["2023-09-30 (FY)"], Value(383285.0));
  EXPECT_EQ(consolidated["Net Income"]["values"]["2023-09-30 (FY)"], Value(96995.0));
  // The first per-share line of the statement, the basic figure, is the EPS.
  EXPECT_EQ(consolidated["EPS"]["values"]["2023-09-30 (FY)"], Value(6.16));
  // The annual report carries earlier years beside its own, so one filing is enough for the
  // comparison.
  EXPECT_TRUE(consolidated["Revenue"]["yoy"].fields().contains("2023-09-30 (FY)"));
  const auto& revenue = result["segments"]["revenue"].fields();
  // Segment labels are the row's label, " - " and the member; matching the end leaves the row's
  // wording open.
  const auto iphone = std::find_if(revenue.begin(), revenue.end(), [](const Field& field) {
    return field.key.ends_with(" - iPhone");
  });
  // Must stop the test here: the next line dereferences the iterator.
  ASSERT_NE(iphone, revenue.end());
  EXPECT_EQ(iphone->value["values"]["2023-09-30 (FY)"], Value(200583.0));
}

TEST_F(SampleService, QuarterOfAFiscalYear) {
  const auto result = SecEarnings(client, "AAPL").singlePeriod(2023, {3});
  ASSERT_FALSE(result.fields().contains("error")) << result;
  // Quarters are fiscal: the one ended on 1 July 2023 is the third of a year that ends in
  // September.
  EXPECT_EQ(result["periods"][0], Value("2023-07-01 (Q3)"));
  // A quarter without a year is the newest filing of that quarter.
  const auto second = SecEarnings(client, "AAPL").singlePeriod(std::nullopt, {2});
  ASSERT_FALSE(second.fields().contains("error")) << second;
  EXPECT_EQ(second["periods"][0], Value("2025-03-29 (Q2)"));
}

TEST_F(SampleService, TrendFromTheCompanyFacts) {
  const auto result = SecEarnings(client, "AAPL").multiPeriod(std::nullopt, {}, 8);
  ASSERT_FALSE(result.fields().contains("error")) << result;
  EXPECT_EQ(result["periods"].items().size(), 8u);
  // The label is fiscal as well: this is the quarter ended in September 2023, not the one to
  // December.
  EXPECT_EQ(result["consolidated"]["Revenue"]["values"]["Q4 2023"], Value(89498.0));
  EXPECT_TRUE(result["consolidated"]["Revenue"].fields().contains("qoq"));
  const auto none = SecEarnings(client, "AAPL").multiPeriod(2010, {}, 8);
  // The error repeats the filters, with an empty quarter list shown as [].
  EXPECT_EQ(none["error"], Value("No data found for specified filters (year=2010, quarters=[])"));
  const auto unknown = SecEarnings(client, "NOPE").multiPeriod(std::nullopt, {}, 8);
  EXPECT_THAT(unknown["error"].asText(), HasSubstr("Failed to get company NOPE: "));
}

TEST_F(SampleService, OtherFilersReportsGiveTheirDocumentsFigures) {
  // Amazon's year 2022: a net loss, and three segments.
  const auto amazon = SecEarnings(client, "AMZN").singlePeriod(std::nullopt, {});
  ASSERT_FALSE(amazon.fields().contains("error")) << amazon;
  EXPECT_EQ(amazon["periods"][0], Value("2022-12-31 (FY)"));
  const auto year = [&](const char* metric) {
    return amazon["consolidated"][metric]["values"]["2022-12-31 (FY)"];
  };
  EXPECT_EQ(year("Revenue"), Value(513983.0));
  EXPECT_EQ(year("Operating Income"), Value(12248.0));
  EXPECT_EQ(year("Net Income"), Value(-2722.0));
  EXPECT_EQ(year("EPS"), Value(-0.27));
  const auto& segments = amazon["segments"];
  // The three add up to the consolidated revenue: 315880 + 118007 + 80096 = 513983.
  for (const auto& [label, sales] :
       {std::pair{"North America", 315880.0}, std::pair{"International", 118007.0},
        std::pair{"AWS", 80096.0}}) {
    EXPECT_EQ(
        segments["revenue"][std::string("Total net sales - ") + label]["values"]["2022-12-31 (FY)"],
        Value(sales))
        << label;
  }
  // Losses keep their sign, and the sum again meets the consolidated figure: -2847 - 7746 + 22841
  // = 12248.
  for (const auto& [label, income] :
       {std::pair{"North America", -2847.0}, std::pair{"International", -7746.0},
        std::pair{"AWS", 22841.0}}) {
    EXPECT_EQ(segments["operating_income"][std::string("Operating income - ") + label]["values"]
                      ["2022-12-31 (FY)"],
              Value(income))
        << label;
  }

  // Tesla's second quarter of 2024, beside the six months to June.
  const auto tesla = SecEarnings(client, "TSLA").singlePeriod(std::nullopt, {});
  ASSERT_FALSE(tesla.fields().contains("error")) << tesla;
  // The order is part of the check: the current quarter, its year to date, then the same pair a
  // year earlier.
  EXPECT_EQ(tesla["periods"], Value(List{"2024-06-30 (Q2)", "2024-06-30 (YTD)", "2023-06-30 (Q2)",
                                         "2023-06-30 (YTD)"}));
  const auto& figures = tesla["consolidated"];
  EXPECT_EQ(figures["Revenue"]["values"]["2024-06-30 (Q2)"], Value(25500.0));
  EXPECT_EQ(figures["Revenue"]["values"]["2024-06-30 (YTD)"], Value(46801.0));
  EXPECT_EQ(figures["Operating Income"]["values"]["2024-06-30 (Q2)"], Value(1605.0));
  // The first net income line of the statement: the whole, noncontrolling interests included.
  EXPECT_EQ(figures["Net Income"]["values"]["2024-06-30 (Q2)"], Value(1494.0));
  EXPECT_EQ(figures["EPS"]["values"]["2024-06-30 (Q2)"], Value(0.46));
  // The prior is stored in millions like the value it is compared with.
  EXPECT_EQ(figures["Revenue"]["yoy"]["2024-06-30 (Q2)"]["prior"], Value(24927.0));
  EXPECT_EQ(
      tesla["segments"]["revenue"]["Revenues - Automotive sales"]["values"]["2024-06-30 (Q2)"],
      Value(18530.0));
}

TEST_F(SampleService, ABrokenLabelLinkbaseFailsNamingIt) {
  // Tesla's report is the one filing of its list.
  stub.on("GET", "/Archives/edgar/data/1318605/000131860524000001/tsla-20240630_lab.xml",
          [](const auto&) {
            // The reply sets no status, just as the good files do not, so the fault has to be
            // noticed from the body.
            return support::StubReply{.body = "<!DOCTYPE html><html><body>Busy</body></html>"};
          });
  const auto result = SecEarnings(client, "TSLA").singlePeriod(std::nullopt, {});
  EXPECT_THAT(result["error"].str(), HasSubstr("tsla-20240630_lab.xml"));
  // No figures are given without their labels, not even a part of them.
  EXPECT_FALSE(result.fields().contains("consolidated"));
}

// Uses no fixture and no samples, so it runs where the SampleService tests are skipped.
TEST(SecErrors, RefusalsBecomeErrorRecordsWithTheCause) {
  ManualClock clock{support::kTestStart};
  support::HttpStub stub;
  // The ticker list is refused, so the report ends before a filing can be looked up.
  stub.on("GET", "/files/company_tickers.json", {.status = 403});
  feeds::edgar::Client client{{.baseUrl = stub.url(""), .identity = "Test Desk test@example.com"}};
  const auto result = SecEarnings(client, "AAPL").singlePeriod(std::nullopt, {});
  EXPECT_THAT(result["error"].asText(), HasSubstr("Failed to fetch XBRL data: "));
  EXPECT_THAT(result["error"].asText(), HasSubstr("HTTP 403"));
}

}  // namespace
}  // namespace tessaline::cmds::fundamentals
